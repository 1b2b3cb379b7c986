/*
 * Runs the whole panel program in a child process and checks its exit code, what reaches a
 * simulated unit and what its window shows the desktop. One executable plays both parts: main()
 * starts the panel when the scenario variable is set and the tests otherwise. The parent passes
 * scenario and address through the environment; in the child, playUser() reads them and works the
 * windows from a timer. Results come back as the exit code, as standard output and as signals of
 * the simulator, which lives in the parent.
 */
#include "ListenOrSkip.h"
#include "transport/zrUnitService.h"
#include "app/PanelMain.h"
#include "zrSimulator.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>

// The program runs in a child process (this executable started again with
// ZR_MAIN_SCENARIO set); a timer installed at application start-up plays
// the user's part.
namespace {

constexpr int userStepMs = 20;
constexpr int runningPanelMs = 1500;
constexpr int childTimeoutMs = 20000;
const char *const scenarioVariable = "ZR_MAIN_SCENARIO";
const char *const addressVariable = "ZR_MAIN_ADDRESS";

// Matches by class name through the meta-object, so a subclass counts too, and skips windows that
// exist but are hidden. Returns null while no such window is up, which the caller takes as nothing
// to do on this tick.
QWidget *visibleTopLevel(const char *className)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->inherits(className))
            return w;
    }
    return nullptr;
}

void playUser()
{
    const QString scenario = qEnvironmentVariable(scenarioVariable);
    if (scenario.isEmpty())
        return;
    auto *timer = new QTimer(qApp);
    timer->setInterval(userStepMs);
    // Shared with the timer's lambda, so that it goes when the connection does.
    auto started = std::make_shared<QElapsedTimer>();
    // The ticks also arrive inside a dialog's own event loop, so one handler can serve first the
    // address dialog and then the main window.
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, started, scenario] {
        if (QWidget *address = visibleTopLevel("TcpIpAddressDialog")) {
            address->findChild<QLineEdit *>("lineEdit")->setText(qEnvironmentVariable(addressVariable));
            if (scenario == QLatin1String("desktop")) {
                // What the desktop gets to see of the window, for the parent to check.
                QTextStream out(stdout);
                out << QGuiApplication::desktopFileName();
                QList<QSize> sizes = address->windowIcon().availableSizes();
                // Ordered by width, so that the parent can compare the printed line with one fixed
                // string.
                std::sort(sizes.begin(), sizes.end(),
                          [](const QSize &a, const QSize &b) { return a.width() < b.width(); });
                for (const QSize &size : sizes)
                    out << ' ' << size.width() << 'x' << size.height();
                out << '\n';
                out.flush();
                address->close();
            } else if (scenario == QLatin1String("close"))
                QTest::mouseClick(address->findChild<QPushButton *>("pushButton_2"), Qt::LeftButton);
            else if (scenario == QLatin1String("escape"))
                QTest::keyClick(address, Qt::Key_Escape);
            else if (scenario == QLatin1String("window-close"))
                address->close();
            else
                QTest::mouseClick(address->findChild<QPushButton *>("pushButton"), Qt::LeftButton);
            return;
        }
        QWidget *main = visibleTopLevel("MainDialog");
        if (!main)
            return;
        // The running time counts from the first tick that sees the main window, not from process
        // start.
        if (!started->isValid())
            started->start();
        // "close-at-start" closes the window during the start-up query.
        if (scenario == QLatin1String("close-at-start") || started->elapsed() > runningPanelMs) {
            // Stopped before the click, so that no later tick clicks the button again.
            timer->stop();
            QTest::mouseClick(main->findChild<QPushButton *>("pushButton"), Qt::LeftButton);
        }
    });
    timer->start();
}

} // namespace

// Runs from the application object's constructor, in the parent as well, where the unset scenario
// makes it return at once.
Q_COREAPP_STARTUP_FUNCTION(playUser)

class tst_Main : public QObject
{
    Q_OBJECT

private slots:
    void exitCodes_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("connects");
        // Whether anything is sent to the unit's module.
        QTest::addColumn<bool>("asksModule");

        QTest::newRow("Close button") << "close" << "127.0.0.5" << false << false;
        QTest::newRow("Escape") << "escape" << "127.0.0.5" << false << false;
        QTest::newRow("window closed") << "window-close" << "127.0.0.5" << false << false;
        QTest::newRow("Ok, then the main window closed") << "ok" << "127.0.0.6" << true << true;
        // The module list comes, but the window is gone: no page opens.
        QTest::newRow("main window closed during start-up") << "close-at-start" << "127.0.0.7" << true << false;
    }
    void exitCodes()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, address);
        QFETCH(bool, connects);
        QFETCH(bool, asksModule);

        zrSimulator unit;
        unit.addModule(3, QStringLiteral("ZR7SDM0V1"));
        ZR_LISTEN_OR_SKIP(unit.listen(QHostAddress(address), zrUnitService::port), "port 9876 of the loopback address");
        QSignalSpy connections(&unit, &zrSimulator::clientConnected);
        QSignalSpy frames(&unit, &zrSimulator::frameReceived);

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(scenarioVariable, scenario);
        env.insert(addressVariable, address);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForStarted());
        // Waits with the event loop running: the simulator in this process has to answer the
        // child, which a blocking waitForFinished() would prevent.
        QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, childTimeoutMs);
        // The exit code means something only after a normal exit, so this is checked first.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // Only whether anything arrived counts; the number of frames depends on how many polls fit
        // into the running time.
        QCOMPARE(connections.count() > 0, connects);
        QCOMPARE(frames.count() > 0, asksModule);
    }

    // The windows carry the icon in every size that the menu entry has, and
    // the application id that its file is named after.
    void desktopIdentity()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(scenarioVariable, QStringLiteral("desktop"));
        env.insert(addressVariable, QStringLiteral("127.0.0.5"));
        child.setProcessEnvironment(env);
        // Only standard error is passed through; standard output stays readable for the check
        // below.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        // This wait can block, as this process serves no unit for the child.
        QVERIFY(child.waitForFinished(childTimeoutMs));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(),
                 QStringLiteral("org.example.zrpanel 16x16 32x32 48x48 64x64 128x128 256x256"));
    }
};

int main(int argc, char *argv[])
{
    // Decided before app is constructed, as a process may hold only one application object.
    if (qEnvironmentVariableIsSet(scenarioVariable))
        return panelMain(argc, argv);
    QApplication app(argc, argv);
    tst_Main test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_main.moc"
