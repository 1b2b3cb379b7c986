#include "ListenOrSkip.h"
#include "FaultTiming.h"
#include "PanelScenario.h"
#include "ResponsivenessProbe.h"

#include <QtTest>

#include <functional>

namespace {

// The window always uses port 9876: this executable has its own loopback address.
const QHostAddress unitAddress(QStringLiteral("127.0.0.30"));

using FaultTiming::faultPhaseMs;
using FaultTiming::freshWithinMs;
using FaultTiming::longestAllowedGapMs;
// How many polls a page is watched for a stale reading coming back.
constexpr int pollsWatched = 3;
constexpr int staleWatchMs = (pollsWatched + 1) * MainDialog::pollIntervalMs;

constexpr double beforeMicroamps = 1.5;
constexpr double duringMicroamps = 2.5;
constexpr double afterMicroamps = 3.5;

// What the SSPD page shows while the fault is on.
enum class During {
    Fresh,           // the reading taken during the fault
    FreshNeverStale, // that, and never again the one from before
    Unchanged,       // the reading from before the fault, nothing made up
    Any,             // no claim, beyond not crashing and staying responsive
};
// Where the fault is set: on the SSPD module, on the temperature module, or on every module.
enum class Scope { SspdModule, OtherModule, EveryModule };

SimFaults faultsWith(const std::function<void(SimFaults &)> &set)
{
    SimFaults f;
    set(f);
    return f;
}

} // namespace

Q_DECLARE_METATYPE(SimFaults)
Q_DECLARE_METATYPE(During)
Q_DECLARE_METATYPE(Scope)

// The main window against a unit whose module answers go wrong while the
// SSPD page is polled, and then go right again.
class tst_AnswerFaults : public QObject
{
    Q_OBJECT

private slots:
    void answerFault_data();
    void answerFault();
    void leavingASilentModule();
};

void tst_AnswerFaults::answerFault_data()
{
    QTest::addColumn<SimFaults>("faults");
    QTest::addColumn<Scope>("scope");
    QTest::addColumn<During>("during");

    QTest::newRow("silent") << faultsWith([](SimFaults &f) { f.silent = true; }) << Scope::SspdModule
                            << During::Unchanged;
    QTest::newRow("another module silent") << faultsWith([](SimFaults &f) { f.silent = true; })
                                           << Scope::OtherModule << During::Fresh;
    QTest::newRow("delayed within the time-out") << faultsWith([](SimFaults &f) { f.delayMs = 200; })
                                                 << Scope::SspdModule << During::Fresh;
    // Every answer comes after its request timed out: none of them is shown
    // as the reading of a later request.
    QTest::newRow("delayed just beyond the time-out") << faultsWith([](SimFaults &f) { f.delayMs = 1100; })
                                                      << Scope::SspdModule << During::Unchanged;
    QTest::newRow("delayed beyond the time-out") << faultsWith([](SimFaults &f) { f.delayMs = 1500; })
                                                 << Scope::EveryModule << During::Unchanged;
    QTest::newRow("delayed beyond the time-out, half lost")
        << faultsWith([](SimFaults &f) {
               f.delayMs = 2300;
               f.dropShare = 0.5;
           })
        << Scope::SspdModule << During::Unchanged;
    QTest::newRow("half the answers lost") << faultsWith([](SimFaults &f) { f.dropShare = 0.5; })
                                           << Scope::SspdModule << During::Fresh;
    QTest::newRow("record one byte short") << faultsWith([](SimFaults &f) { f.length = SimFaults::Length::Short; })
                                           << Scope::EveryModule << During::Unchanged;
    QTest::newRow("record one byte long") << faultsWith([](SimFaults &f) { f.length = SimFaults::Length::Long; })
                                          << Scope::SspdModule << During::Unchanged;
    QTest::newRow("split over two writes") << faultsWith([](SimFaults &f) { f.splitPauseMs = 100; })
                                           << Scope::SspdModule << During::Fresh;
    QTest::newRow("stale answer in front") << faultsWith([](SimFaults &f) { f.stale = true; })
                                           << Scope::SspdModule << During::FreshNeverStale;
    QTest::newRow("garbage in front") << faultsWith([](SimFaults &f) { f.garbageBytes = 4; })
                                      << Scope::EveryModule << During::Any;
}

void tst_AnswerFaults::answerFault()
{
    QFETCH(SimFaults, faults);
    QFETCH(Scope, scope);
    QFETCH(During, during);

    PanelScenario s(unitAddress);
    ZR_LISTEN_OR_SKIP(s.listen(), "127.0.0.30:9876");
    // Every change of the current reading the page shows, in order.
    QStringList shown;
    ResponsivenessProbe probe([&] {
        const QString current = s.pageText(0).left(PanelScenario::currentText(0).size());
        if (shown.isEmpty() || shown.last() != current)
            shown << current;
    });

    s.setBiasMicroamps(beforeMicroamps);
    s.start();
    QTRY_VERIFY_WITH_TIMEOUT(s.showsCurrent(beforeMicroamps), freshWithinMs);

    switch (scope) {
    case Scope::SspdModule:
        s.unit.setFaults(PanelScenario::sspdAddress, faults);
        break;
    case Scope::OtherModule:
        s.unit.setFaults(PanelScenario::tempAddress, faults);
        break;
    case Scope::EveryModule:
        s.unit.setFaults(faults);
        break;
    }
    s.setBiasMicroamps(duringMicroamps);
    const int requestsBefore = s.requestCount(PanelScenario::sspdAddress);

    switch (during) {
    case During::Fresh:
        QTRY_VERIFY_WITH_TIMEOUT(s.showsCurrent(duringMicroamps), freshWithinMs);
        break;
    case During::FreshNeverStale: {
        const QString fresh = PanelScenario::currentText(duringMicroamps);
        QTRY_VERIFY_WITH_TIMEOUT(shown.contains(fresh), freshWithinMs);
        const int firstFresh = shown.indexOf(fresh);
        QTest::qWait(staleWatchMs);
        QVERIFY(s.requestCount(PanelScenario::sspdAddress) - requestsBefore >= pollsWatched);
        QCOMPARE(shown.mid(firstFresh), QStringList{fresh});
        break;
    }
    case During::Unchanged:
        QTest::qWait(faultPhaseMs);
        QVERIFY(s.requestCount(PanelScenario::sspdAddress) > requestsBefore);
        QVERIFY2(s.showsCurrent(beforeMicroamps), qPrintable(s.pageText(0)));
        break;
    case During::Any:
        QTest::qWait(faultPhaseMs);
        QVERIFY(s.requestCount(PanelScenario::sspdAddress) > requestsBefore);
        break;
    }

    s.unit.clearFaults();
    s.setBiasMicroamps(afterMicroamps);
    QTRY_VERIFY_WITH_TIMEOUT(s.showsCurrent(afterMicroamps), freshWithinMs);
    QVERIFY2(probe.longestGapMs() < longestAllowedGapMs,
             qPrintable(QStringLiteral("the window handled no events for %1 ms").arg(probe.longestGapMs())));
}

// The user leaves a module that stopped answering: the other page opens and
// shows its readings although a wait for the silent module is under way.
void tst_AnswerFaults::leavingASilentModule()
{
    PanelScenario s(unitAddress);
    ZR_LISTEN_OR_SKIP(s.listen(), "127.0.0.30:9876");
    ResponsivenessProbe probe;
    s.start();
    QTRY_VERIFY_WITH_TIMEOUT(!s.pageText(0).isEmpty(), freshWithinMs);

    SimFaults silent;
    silent.silent = true;
    s.unit.setFaults(PanelScenario::sspdAddress, silent);
    const int requestsBefore = s.requestCount(PanelScenario::sspdAddress);
    QTRY_VERIFY_WITH_TIMEOUT(s.requestCount(PanelScenario::sspdAddress) > requestsBefore, freshWithinMs);

    // Chosen while the window waits for the silent module.
    s.list()->setCurrentRow(1);
    QTRY_VERIFY_WITH_TIMEOUT(s.pageText(1).contains(QLatin1String("T: ")), freshWithinMs);
    QTRY_VERIFY_WITH_TIMEOUT(s.requestCount(PanelScenario::tempAddress) >= 3, freshWithinMs);

    s.unit.clearFaults();
    s.setBiasMicroamps(afterMicroamps);
    s.list()->setCurrentRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(s.showsCurrent(afterMicroamps), freshWithinMs);
    QVERIFY2(probe.longestGapMs() < longestAllowedGapMs,
             qPrintable(QStringLiteral("the window handled no events for %1 ms").arg(probe.longestGapMs())));
}

QTEST_MAIN(tst_AnswerFaults)
#include "tst_answerfaults.moc"
