#include "ListenOrSkip.h"
#include "FaultTiming.h"
#include "PanelScenario.h"
#include "ResponsivenessProbe.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// The window always uses port 9876: this executable has its own loopback address.
const QHostAddress unitAddress(QStringLiteral("127.0.0.31"));

using FaultTiming::faultPhaseMs;
using FaultTiming::freshWithinMs;
using FaultTiming::longestAllowedGapMs;

constexpr double duringMicroamps = 2.5;
constexpr double afterMicroamps = 3.5;
constexpr int modulesOfTheUnit = 2;

SimUnitFaults unitFaultsWith(const std::function<void(SimUnitFaults &)> &set)
{
    SimUnitFaults f;
    set(f);
    return f;
}

QString gapMessage(const ResponsivenessProbe &probe)
{
    return QStringLiteral("the window handled no events for %1 ms").arg(probe.longestGapMs());
}

} // namespace

Q_DECLARE_METATYPE(SimUnitFaults)

// The main window against a unit whose own service misbehaves: its module
// list, frames it sends unasked, connections it closes.
class tst_UnitFaults : public QObject
{
    Q_OBJECT

private slots:
    void moduleListFaults_data();
    void moduleListFaults();
    void listPushedWhilePolling();
    void connectionClosedByTheUnit();
    void unaskedGarbage();
};

void tst_UnitFaults::moduleListFaults_data()
{
    QTest::addColumn<SimUnitFaults>("faults");
    QTest::addColumn<int>("pagesAtStart");

    QTest::newRow("answered late, within the wait")
        << unitFaultsWith([](SimUnitFaults &f) { f.listDelayMs = 200; }) << modulesOfTheUnit;
    QTest::newRow("answered after the wait") << unitFaultsWith([](SimUnitFaults &f) { f.listDelayMs = 800; }) << 0;
    QTest::newRow("never answered") << unitFaultsWith([](SimUnitFaults &f) { f.noList = true; }) << 0;
}

// A list that is not there in time leaves the window empty; the list the
// unit sends later, unasked, brings the pages, also when the late answer to
// the query arrived in between and could be taken for the start of a frame.
void tst_UnitFaults::moduleListFaults()
{
    QFETCH(SimUnitFaults, faults);
    QFETCH(int, pagesAtStart);

    PanelScenario s(unitAddress);
    ZR_LISTEN_OR_SKIP(s.listen(), "127.0.0.31:9876");
    ResponsivenessProbe probe;
    s.unit.setUnitFaults(faults);
    s.start();
    QCOMPARE(s.pageCount(), pagesAtStart);
    // Whatever comes late must not add anything. The unit's next list comes
    // a while later (more than an answer time-out after the late one).
    QTest::qWait(faults.listDelayMs + AbstractDriver::answerTimeoutMs);
    QCOMPARE(s.pageCount(), pagesAtStart);

    s.unit.clearFaults();
    if (pagesAtStart == 0)
        s.unit.pushFrame(0, 0, s.unit.moduleListText().toUtf8());
    QTRY_COMPARE_WITH_TIMEOUT(s.pageCount(), modulesOfTheUnit, freshWithinMs);
    s.setBiasMicroamps(afterMicroamps);
    QTRY_VERIFY_WITH_TIMEOUT(s.showsCurrent(afterMicroamps), freshWithinMs);
    QVERIFY2(probe.longestGapMs() < longestAllowedGapMs, qPrintable(gapMessage(probe)));
}

// Every pushed list adds its modules again; the visible page keeps polling
// and showing what its module answers.
void tst_UnitFaults::listPushedWhilePolling()
{
    PanelScenario s(unitAddress);
    ZR_LISTEN_OR_SKIP(s.listen(), "127.0.0.31:9876");
    ResponsivenessProbe probe;
    s.start();
    QCOMPARE(s.pageCount(), modulesOfTheUnit);

    constexpr int pushEveryMs = 300;
    constexpr int pushesAtLeast = 3;
    s.unit.setUnitFaults(unitFaultsWith([](SimUnitFaults &f) { f.pushListEveryMs = pushEveryMs; }));
    s.setBiasMicroamps(duringMicroamps);
    QTRY_VERIFY_WITH_TIMEOUT(s.pageCount() >= modulesOfTheUnit * (1 + pushesAtLeast), freshWithinMs);
    QTRY_VERIFY_WITH_TIMEOUT(s.showsCurrent(duringMicroamps), freshWithinMs);
    QCOMPARE(s.stack()->currentIndex(), 0);

    s.unit.clearFaults();
    s.setBiasMicroamps(afterMicroamps);
    QTRY_VERIFY_WITH_TIMEOUT(s.showsCurrent(afterMicroamps), freshWithinMs);
    // Pushed frames already on their way may still land; then nothing more comes.
    QTest::qWait(MainDialog::pollIntervalMs);
    const int pages = s.pageCount();
    QTest::qWait(2 * pushEveryMs);
    QCOMPARE(s.pageCount(), pages);
    QCOMPARE(s.pageCount() % modulesOfTheUnit, 0);
    QVERIFY2(probe.longestGapMs() < longestAllowedGapMs, qPrintable(gapMessage(probe)));
}

// The unit drops the connection every few frames: the window connects
// again with its next request and keeps showing readings.
void tst_UnitFaults::connectionClosedByTheUnit()
{
    PanelScenario s(unitAddress);
    ZR_LISTEN_OR_SKIP(s.listen(), "127.0.0.31:9876");
    QSignalSpy connections(&s.unit, &zrSimulator::clientConnected);
    ResponsivenessProbe probe;
    s.start();
    QTRY_VERIFY_WITH_TIMEOUT(!s.pageText(0).isEmpty(), freshWithinMs);

    constexpr int framesPerConnection = 3;
    constexpr int reconnectsAtLeast = 2;
    s.unit.setUnitFaults(unitFaultsWith([](SimUnitFaults &f) { f.closeAfterFrames = framesPerConnection; }));
    QTRY_VERIFY_WITH_TIMEOUT(connections.count() >= 1 + reconnectsAtLeast,
                             (reconnectsAtLeast + 1) * framesPerConnection * freshWithinMs);
    s.setBiasMicroamps(duringMicroamps);
    QTRY_VERIFY_WITH_TIMEOUT(s.showsCurrent(duringMicroamps), freshWithinMs);

    s.unit.clearFaults();
    s.setBiasMicroamps(afterMicroamps);
    QTRY_VERIFY_WITH_TIMEOUT(s.showsCurrent(afterMicroamps), freshWithinMs);
    QVERIFY2(probe.longestGapMs() < longestAllowedGapMs, qPrintable(gapMessage(probe)));
}

// Random bytes between the answers: some exchanges fail, none hangs, and the
// readings come back once the noise stops.
void tst_UnitFaults::unaskedGarbage()
{
    PanelScenario s(unitAddress);
    ZR_LISTEN_OR_SKIP(s.listen(), "127.0.0.31:9876");
    ResponsivenessProbe probe;
    s.start();
    QTRY_VERIFY_WITH_TIMEOUT(!s.pageText(0).isEmpty(), freshWithinMs);

    constexpr int garbageEveryMs = 35;
    s.unit.setUnitFaults(unitFaultsWith([](SimUnitFaults &f) { f.garbageEveryMs = garbageEveryMs; }));
    const int requestsBefore = s.requestCount(PanelScenario::sspdAddress);
    QTest::qWait(faultPhaseMs);
    QVERIFY(s.requestCount(PanelScenario::sspdAddress) > requestsBefore);
    QCOMPARE(s.pageCount(), modulesOfTheUnit);

    s.unit.clearFaults();
    s.setBiasMicroamps(afterMicroamps);
    QTRY_VERIFY_WITH_TIMEOUT(s.showsCurrent(afterMicroamps), freshWithinMs);
    QVERIFY2(probe.longestGapMs() < longestAllowedGapMs, qPrintable(gapMessage(probe)));
}

QTEST_MAIN(tst_UnitFaults)
#include "tst_unitfaults.moc"
