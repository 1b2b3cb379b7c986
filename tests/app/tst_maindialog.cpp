/*
 * Checks how the main dialog gets its module list at start-up and how it handles frames that a
 * unit sends unasked. It meets a simulator that answers, a scripted unit that lists nothing, and
 * an address where no fixture listens. The address has to be set before initialize(), which asks
 * for the list and waits. Much of the outcome is read from captured debug output, so the exact log
 * texts are part of what is tested.
 */
#include "DebugLog.h"
#include "ListenOrSkip.h"
#include "ScriptedPeer.h"
#include "app/MainDialog.h"
#include "transport/zrEventWait.h"
#include "transport/zrUnitService.h"
#include "zrSimulator.h"

#include <QElapsedTimer>
#include <QListWidget>
#include <QStackedWidget>
#include <QtTest>

using namespace zrtest;

namespace {

// The dialog always uses port 9876: each fixture gets its own loopback address.
const QHostAddress simulatorAddress(QStringLiteral("127.0.0.2"));
const QHostAddress rawUnitAddress(QStringLiteral("127.0.0.3"));
const QHostAddress nobodyAddress(QStringLiteral("127.0.0.4"));

} // namespace

class tst_MainDialog : public QObject
{
    Q_OBJECT

private slots:
    void initializeAsksForTheModuleList()
    {
        zrSimulator simulator;
        simulator.addModule(3, QStringLiteral("ZR7SDM0V1"));
        simulator.addModule(12, QStringLiteral("ZR7TDM0V1"));
        ZR_LISTEN_OR_SKIP(simulator.listen(simulatorAddress, zrUnitService::port), "127.0.0.2:9876");
        QSignalSpy queries(&simulator, &zrSimulator::textQueryReceived);

        MainDialog dialog;
        dialog.setAddress(simulatorAddress);
        dialog.show();
        QElapsedTimer elapsed;
        elapsed.start();
        bool ok = false;
        QStringList logged;
        {
            DebugLog log;
            ok = dialog.initialize();
            // Copied out because log ends with this block, before the checks run.
            logged = log.lines();
        }
        QVERIFY(ok);
        // The wait is a fixed minimum: initialize() takes at least moduleListWaitMs, even though
        // the simulator answers over loopback.
        QVERIFY(elapsed.elapsed() >= MainDialog::moduleListWaitMs);

        QCOMPARE(queries.count(), 1);
        // The signal carries the raw line, so the line end is compared too.
        QCOMPARE(queries.first().first().toByteArray(), QByteArray(zrUnitService::moduleListQuery));

        const QString list = simulator.moduleListText();
        // Equality covers number and order as well: one further line logged during initialize()
        // would fail the test.
        QCOMPARE(logged, (QStringList{
                                  QStringLiteral("Initialize"),
                                  QStringLiteral("\"SYST:DEVL ?\\r\\n\""),
                                  QLatin1Char('"') + list + QLatin1Char('"'),
                                  QStringLiteral("answer:  \"") + list + QLatin1Char('"'),
                              }));
    }

    void noUnitGivesAnEmptyList()
    {
        MainDialog dialog;
        dialog.setAddress(nobodyAddress);
        dialog.show();
        bool ok = false;
        QStringList logged;
        {
            DebugLog log;
            ok = dialog.initialize();
            logged = log.lines();
        }
        // A unit that cannot be reached is no failure: initialize() still returns true, with an
        // empty answer and no rows or pages.
        QVERIFY(ok);
        QVERIFY(logged.contains(QStringLiteral("answer:  \"\"")));
        QCOMPARE(dialog.findChild<QListWidget *>("listWidget")->count(), 0);
        QCOMPARE(dialog.findChild<QStackedWidget *>("stackedWidget")->count(), 0);
        // The polling ticks find no page and do nothing.
        zrEventWait::forMs(MainDialog::pollIntervalMs + 100);
        QVERIFY(dialog.isVisible());
    }

    void nullAddressGivesAnEmptyList()
    {
        MainDialog dialog;
        dialog.show();
        // With no setAddress() before it, initialize() still has to return true and leave the list
        // empty.
        QVERIFY(dialog.initialize());
        QCOMPARE(dialog.findChild<QListWidget *>("listWidget")->count(), 0);
    }

    // A frame with command 0 carries a module list; its text ends at the
    // first zero byte or with the data.
    void commandZeroFrameIsLoggedAndParsed_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QByteArray("S:A=3:T=ZR7SD") << QStringLiteral("S:A=3:T=ZR7SD");
        // The length is given because the constructor would otherwise stop at the zero: five
        // characters, the zero and four more make 10.
        QTest::newRow("cut at zero") << QByteArray("S:A=3\0junk", 10) << QStringLiteral("S:A=3");
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("control characters escaped") << QByteArray("a\nb") << QStringLiteral("a\\nb");
    }
    void commandZeroFrameIsLoggedAndParsed()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, text);
        // A unit that lists nothing, so that the frames below come unasked.
        ScriptedPeer unit;
        unit.setModuleList(QString());
        ZR_LISTEN_OR_SKIP(unit.listen(rawUnitAddress, zrUnitService::port), "127.0.0.3:9876");
        MainDialog dialog;
        dialog.setAddress(rawUnitAddress);
        dialog.show();
        dialog.initialize();
        // A push needs a connected client, so the test waits until the unit has one.
        QTRY_VERIFY(unit.connection());

        // Captures from here on, so that the lines of the start-up query do not count towards the
        // two expected below.
        DebugLog log;
        unit.push(7, zrUnitService::moduleListCommand, data);
        QTRY_COMPARE(log.lines().size(), 2);
        QCOMPARE(log.lines().at(0), QStringLiteral("CMD_SERVER_GET_DEVICE_LIST"));
        QCOMPARE(log.lines().at(1), QStringLiteral("Answer:  \"") + text + QLatin1Char('"'));
    }

    void otherCommandsAreIgnored()
    {
        // A unit that lists nothing, so that the frames below come unasked.
        ScriptedPeer unit;
        unit.setModuleList(QString());
        ZR_LISTEN_OR_SKIP(unit.listen(rawUnitAddress, zrUnitService::port), "127.0.0.3:9876");
        MainDialog dialog;
        dialog.setAddress(rawUnitAddress);
        dialog.initialize();
        QTRY_VERIFY(unit.connection());
        DebugLog log;
        unit.push(7, 16, "ZZZ");
        // Nothing happening cannot be waited for, so the frame gets a fixed time to arrive before
        // the log is checked.
        zrEventWait::forMs(100);
        QVERIFY(log.lines().isEmpty());
    }
};

QTEST_MAIN(tst_MainDialog)
#include "tst_maindialog.moc"
