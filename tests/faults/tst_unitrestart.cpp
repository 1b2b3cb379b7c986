#include "ListenOrSkip.h"
#include "transport/zrUnitService.h"
#include "FaultTiming.h"
#include "ResponsivenessProbe.h"
#include "UnitProcess.h"

#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QTcpSocket>
#include <QtTest>

namespace {

// The window always uses port 9876: this executable has its own loopback address.
const QString unitAddress = QStringLiteral("127.0.0.32");

using FaultTiming::freshWithinMs;
using FaultTiming::longestAllowedGapMs;

// Beyond the polls themselves: starting the connection, and the log lines'
// way through a pipe.
constexpr int reconnectMarginMs = 300;
// A unit that is back gets the window's next poll on a new connection:
// within two polling intervals. A poll that found nobody there ends its wait
// as soon as the connection is refused, so it holds nothing back.
constexpr int backWithinMs = 2 * MainDialog::pollIntervalMs + reconnectMarginMs;
// Starting or killing a process takes a moment; longer means it is stuck.
constexpr int processChangeWithinMs = 5000;

QStringList unitArguments()
{
    return {QStringLiteral("--listen"), unitAddress, QStringLiteral("--port"), QString::number(zrUnitService::port),
            QStringLiteral("--module"), QStringLiteral("3:ZR7SDM0V1")};
}

// When the killed unit starts again.
enum class Restart {
    AtOnce,             // as soon as the old process is gone
    AfterARefusedPoll,  // once a poll of the window has found nobody there
};

} // namespace

Q_DECLARE_METATYPE(Restart)

// The unit's process dies and starts again on the same address while the
// window runs: the window connects again with its next request.
class tst_UnitRestart : public QObject
{
    Q_OBJECT

private slots:
    void restartedUnit_data();
    void restartedUnit();
};

void tst_UnitRestart::restartedUnit_data()
{
    QTest::addColumn<Restart>("restart");
    QTest::addColumn<int>("boundMs");
    QTest::newRow("back before the next poll") << Restart::AtOnce << backWithinMs;
    QTest::newRow("back just after a poll found nobody") << Restart::AfterARefusedPoll << backWithinMs;
}

void tst_UnitRestart::restartedUnit()
{
    QFETCH(Restart, restart);
    QFETCH(int, boundMs);

    QElapsedTimer clock;
    clock.start();
    UnitProcess unit(QStringLiteral(ZRSIM_PATH), clock);
    unit.start(unitArguments());
    QTRY_VERIFY_WITH_TIMEOUT(unit.listeningAtMs >= 0 || !unit.isRunning(), processChangeWithinMs);
    ZR_LISTEN_OR_SKIP(unit.listeningAtMs >= 0, "127.0.0.32:9876");

    // Declared before the window: the callbacks below may outlive a failed check.
    QPointer<QLabel> label;
    bool restarted = false;
    const auto startAgain = [&] {
        if (restarted || unit.isRunning() || !label)
            return;
        restarted = true;
        // Only a reading taken after the restart can fill it again.
        label->clear();
        unit.start(unitArguments());
    };

    MainDialog window;
    ResponsivenessProbe probe;
    window.setAddress(QHostAddress(unitAddress));
    window.show();
    window.initialize();
    auto *stack = window.findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    label = stack->widget(0) ? stack->widget(0)->findChild<QLabel *>(QStringLiteral("lbData")) : nullptr;
    QVERIFY(label);
    QTRY_VERIFY_WITH_TIMEOUT(!label->text().isEmpty(), freshWithinMs);
    // Killed just after an answer went out: the window has nothing outstanding.
    unit.onAnswerWritten = [&] {
        unit.onAnswerWritten = nullptr;
        unit.kill();
    };
    if (restart == Restart::AtOnce) {
        unit.onFinished = startAgain;
    } else {
        auto *socket = window.findChild<QTcpSocket *>();
        QVERIFY(socket);
        connect(socket, &QAbstractSocket::errorOccurred, socket, [&](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::ConnectionRefusedError)
                startAgain();
        });
    }

    QTRY_VERIFY_WITH_TIMEOUT(restarted, freshWithinMs);
    QTRY_VERIFY_WITH_TIMEOUT(unit.listeningAtMs >= 0, processChangeWithinMs);
    QTRY_VERIFY_WITH_TIMEOUT(unit.firstFrameAtMs >= 0, freshWithinMs);
    // On a new connection.
    QVERIFY(unit.connectedAtMs >= 0);
    QVERIFY(unit.connectedAtMs <= unit.firstFrameAtMs);
    const qint64 resumedAfterMs = unit.firstFrameAtMs - unit.listeningAtMs;
    QVERIFY2(resumedAfterMs <= boundMs,
             qPrintable(QStringLiteral("the first request came %1 ms after the unit was back").arg(resumedAfterMs)));
    QTRY_VERIFY_WITH_TIMEOUT(!label->text().isEmpty(), freshWithinMs);
    QVERIFY2(probe.longestGapMs() < longestAllowedGapMs,
             qPrintable(QStringLiteral("the window handled no events for %1 ms").arg(probe.longestGapMs())));

    unit.onFinished = nullptr;
    unit.kill();
    QTRY_VERIFY_WITH_TIMEOUT(!unit.isRunning(), processChangeWithinMs);
}

QTEST_MAIN(tst_UnitRestart)
#include "tst_unitrestart.moc"
