/*
 * Drives BiasRamp through whole ramps and checks the set points that reach the module, the pauses
 * between them, the result and the error text. Some tests use the simulated unit over TCP, where
 * start() is not told the present bias. Others use modules in memory, whose hooks can lose, delay
 * or alter single exchanges. A fake clock notes the pauses without waiting; the wall clock is used
 * where reconnecting or two ramps at once matter. In each test the link is connected before a ramp
 * starts, and the event loop has to run until the ramp has finished.
 */
#include "MeasureTestSupport.h"

#include "measure/BiasRamp.h"

#include <QtTest>

#include <cmath>

using namespace measuretest;

namespace {

// Float set points on the wire, compared in microamperes.
constexpr double wireSlackUa = 1e-4;
// The paces of two ramps on the wall clock: 1 uA steps at 50 and 20 uA/s.
constexpr int fastStepMs = 20;
constexpr int slowStepMs = 50;
// Error texts expected below name this module by number ("module 3 reads 12 uA", "module 3 is
// busy"), so a new address here needs new texts there.
constexpr quint8 firstSspd = 3;
constexpr quint8 secondSspd = 4;

// The simulated unit, a link to it and a clock that only notes its pauses. Members are destroyed
// in reverse order, so the link goes before the simulator it is connected to. A ramp refers to the
// link and the clock, so it has to be declared after this object.
struct RampUnit
{
    SimUnit unit;
    std::unique_ptr<UnitLink> link;
    FakeClock clock;

    bool start(double presentUa)
    {
        if (!unit.start())
            return false;
        // The port is known only once the unit listens: it asks for port 0, and the system picks a
        // free one.
        link = std::make_unique<UnitLink>(QHostAddress(QHostAddress::LocalHost), unit.port);
        if (!openLink(*link) || !writeSetPoint(*link, sspdAddress, presentUa))
            return false;
        // The simulator has noted the starting set point too. Without this the list would hold one
        // write that no ramp made, and the test that expects no writes at all would fail.
        unit.setPointsUa.clear();
        return true;
    }
};

// Starts the ramp and runs the event loop until it has finished.
BiasRamp::Result ramped(BiasRamp &ramp, const BiasRamp::Settings &settings)
{
    // waitFinished() connects to the signal only after start() has returned. That is early enough
    // because the ramp ends from the event loop, even when it is refused.
    ramp.start(settings);
    waitFinished(ramp);
    return ramp.result();
}

// Fills in only the course of the ramp. Limits, deadline and stop conditions keep their defaults
// until a test sets them on the returned settings.
BiasRamp::Settings rampTo(double targetUa, double stepUa, double rateUaPerS)
{
    BiasRamp::Settings s;
    s.targetUa = targetUa;
    s.stepUa = stepUa;
    s.rateUaPerS = rateUaPerS;
    return s;
}

} // namespace

// QFETCH and addColumn carry the rows' values in a QVariant, which needs these types declared to
// the meta-type system.
Q_DECLARE_METATYPE(RampPlan::Limits)
Q_DECLARE_METATYPE(BiasRamp::Result)

class BiasRampTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a test with its rows by name: the slot ending in _data runs first and fills
    // the table, so both have to be renamed together.
    void stepsStayInsideTheLimits_data();
    void stepsStayInsideTheLimits();
    void refusedBeforeAnythingIsWritten_data();
    void refusedBeforeAnythingIsWritten();
    void stopsBetweenStepsWhenAsked();
    void stopsWhenTheDetectorGoesNormal();
    void fromOutsideTheLimitsOnlyTowardSafety_data();
    void fromOutsideTheLimitsOnlyTowardSafety();
    void ridesOutBriefFaults_data();
    void ridesOutBriefFaults();
    void limitsAreReadAtEachStep();
    void dwellCountsTheExchangesTime_data();
    void dwellCountsTheExchangesTime();
    void rampsOnTwoModulesGoTogether();
    void secondRampOnAHeldModuleIsRefused();
};

void BiasRampTest::stepsStayInsideTheLimits_data()
{
    QTest::addColumn<double>("startUa");
    QTest::addColumn<double>("targetUa");
    QTest::addColumn<double>("stepUa");
    QTest::addColumn<double>("rate");
    QTest::addColumn<RampPlan::Limits>("limits");
    QTest::newRow("up") << 0.0 << 10.0 << 1.0 << 2.0 << RampPlan::Limits{};
    // A span of 30 uA in steps of at most 4 uA takes at least 8 writes, and it crosses zero on the
    // way.
    QTest::newRow("down through zero") << 15.0 << -15.0 << 4.0 << 10.0 << RampPlan::Limits{-15.0, 15.0};
    // 0.7 uA is 2.8 steps of 0.25 uA, so the steps cannot all be full ones; the last write must
    // still land on 1.7 uA.
    QTest::newRow("uneven span") << 1.0 << 1.7 << 0.25 << 1.0 << RampPlan::Limits{0.0, 2.0};
    QTest::newRow("to the module's limit") << 90.0 << 99.99 << 3.0 << 100.0 << RampPlan::Limits{};
    // Start, target and both limits are the same. The ramp still has to write the target once, as
    // the test wants at least one write, and then there is no pause at all.
    QTest::newRow("already there") << 5.0 << 5.0 << 1.0 << 1.0 << RampPlan::Limits{5.0, 5.0};
}

void BiasRampTest::stepsStayInsideTheLimits()
{
    QFETCH(double, startUa);
    QFETCH(double, targetUa);
    QFETCH(double, stepUa);
    QFETCH(double, rate);
    QFETCH(RampPlan::Limits, limits);
    RampUnit r;
    ZR_LISTEN_OR_SKIP(r.start(startUa), "127.0.0.1");
    BiasRamp ramp(*r.link, sspdAddress, r.clock);
    QSignalSpy progress(&ramp, &BiasRamp::progress);
    QSignalSpy finished(&ramp, &BiasRamp::finished);
    BiasRamp::Settings s = rampTo(targetUa, stepUa, rate);
    s.limits = limits;
    QCOMPARE(ramped(ramp, s), BiasRamp::Result::Done);
    QCOMPARE(finished.size(), 1);
    QVERIFY(ramp.errorText().isEmpty());

    const std::vector<double> &written = r.unit.setPointsUa;
    QVERIFY(!written.empty());
    // One progress signal for each set point written, neither more nor less.
    QCOMPARE(int(written.size()), progress.size());
    QVERIFY(std::fabs(written.back() - targetUa) < wireSlackUa);
    QVERIFY(std::fabs(ramp.setUa() - targetUa) < wireSlackUa);
    // The first step is measured from the present bias, so a ramp that began with a jump would
    // fail as well.
    double previous = startUa;
    for (size_t k = 0; k < written.size(); ++k) {
        // The set point crosses the wire as a float in amperes. 99.99 uA comes back off by less
        // than 0.00001 uA, which the slack of 0.0001 uA covers.
        QVERIFY2(written[k] >= limits.lowUa - wireSlackUa && written[k] <= limits.highUa + wireSlackUa,
                 qPrintable(QString::number(written[k])));
        QVERIFY(std::fabs(written[k] - previous) <= stepUa + wireSlackUa);
        // Each step after the first waits its share of the rate (the exchanges take no time here).
        if (k > 0)
            QCOMPARE(r.clock.waits.at(k - 1), RampPlan::dwellMs(written[k] - previous, rate));
        previous = written[k];
    }
    // Pauses lie only between writes: ten writes have nine, and a single write has none. The ramp
    // waits neither before its first step nor after its last.
    QCOMPARE(r.clock.waits.size(), written.size() - 1);
}

// Each row spoils one setting, and the message column holds a word the error text must contain, so
// that a refusal for another reason does not pass.
void BiasRampTest::refusedBeforeAnythingIsWritten_data()
{
    QTest::addColumn<double>("presentUa");
    QTest::addColumn<double>("targetUa");
    QTest::addColumn<double>("stepUa");
    QTest::addColumn<double>("rate");
    QTest::addColumn<RampPlan::Limits>("limits");
    QTest::addColumn<QString>("message");
    QTest::newRow("target above") << 0.0 << 30.0 << 1.0 << 1.0 << RampPlan::Limits{-20.0, 20.0} << "target";
    QTest::newRow("target below") << 0.0 << -30.0 << 1.0 << 1.0 << RampPlan::Limits{-20.0, 20.0} << "target";
    // Each ordered comparison with NaN is false, so a check that only asks whether the target is
    // below the low or above the high limit would let this one through.
    QTest::newRow("target not a number") << 0.0 << qQNaN() << 1.0 << 1.0 << RampPlan::Limits{} << "target";
    QTest::newRow("limits past the module") << 0.0 << 10.0 << 1.0 << 1.0 << RampPlan::Limits{-150.0, 150.0} << "range";
    // Here only the low side is too wide, so a check of the high limit alone would miss it.
    QTest::newRow("low limit alone past the module") << 0.0 << 10.0 << 1.0 << 1.0 << RampPlan::Limits{-100.0, 20.0}
                                                     << "range";
    QTest::newRow("limits upside down") << 0.0 << 1.0 << 1.0 << 1.0 << RampPlan::Limits{5.0, -5.0} << "no range";
    QTest::newRow("step too fine") << 0.0 << 1.0 << 0.001 << 1.0 << RampPlan::Limits{} << "step";
    // The dwell is the step divided by the rate; at a rate of 0 it would have no finite value.
    QTest::newRow("rate too slow") << 0.0 << 1.0 << 1.0 << 0.0 << RampPlan::Limits{} << "rate";
}

void BiasRampTest::refusedBeforeAnythingIsWritten()
{
    QFETCH(double, presentUa);
    QFETCH(double, targetUa);
    QFETCH(double, stepUa);
    QFETCH(double, rate);
    QFETCH(RampPlan::Limits, limits);
    QFETCH(QString, message);
    RampUnit r;
    ZR_LISTEN_OR_SKIP(r.start(presentUa), "127.0.0.1");
    BiasRamp ramp(*r.link, sspdAddress, r.clock);
    BiasRamp::Settings s = rampTo(targetUa, stepUa, rate);
    s.limits = limits;
    ramp.start(s);
    // Even a refusal ends from the event loop: a handler connected now sees it.
    QSignalSpy finished(&ramp, &BiasRamp::finished);
    QVERIFY(waitFinished(ramp));
    // The spy was connected after start(). Had the refusal been signalled inside that call, the
    // count here would be 0.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(ramp.result(), BiasRamp::Result::Refused);
    QVERIFY2(ramp.errorText().contains(message), qPrintable(ramp.errorText()));
    QVERIFY(r.unit.setPointsUa.empty());
}

// The pause after the n-th write is the n-th one noted, so a stop asked for in the third pause
// must leave the ramp at 3 uA, with the fourth step never written.
void BiasRampTest::stopsBetweenStepsWhenAsked()
{
    RampUnit r;
    ZR_LISTEN_OR_SKIP(r.start(0.0), "127.0.0.1");
    BiasRamp ramp(*r.link, sspdAddress, r.clock);
    r.clock.onWait = [&] {
        if (r.clock.waits.size() == 3)
            ramp.requestStop();
    };
    QCOMPARE(ramped(ramp, rampTo(10.0, 1.0, 1.0)), BiasRamp::Result::Stopped);
    QCOMPARE(int(r.unit.setPointsUa.size()), 3);
    QCOMPARE(ramp.setUa(), 3.0);
    QVERIFY(ramp.errorText().contains(QStringLiteral("stopped at 3 uA")));
}

void BiasRampTest::stopsWhenTheDetectorGoesNormal()
{
    RampUnit r;
    ZR_LISTEN_OR_SKIP(r.start(0.0), "127.0.0.1");
    BiasRamp ramp(*r.link, sspdAddress, r.clock);
    BiasRamp::Settings s = rampTo(40.0, 2.0, 1.0);
    s.stopWhenNormal = true;
    // At 20 uA the detector is not yet above its critical current, so 22 uA is the first step that
    // finds it normal: 11 steps of 2 uA. The ramp stays there, neither going on to 40 uA nor back.
    QCOMPARE(ramped(ramp, s), BiasRamp::Result::StoppedNormal);
    // The simulated detector switches above its 20 uA critical current.
    QCOMPARE(ramp.setUa(), 22.0);
    QCOMPARE(r.unit.setPointsUa.size(), size_t(11));
}

// From outside the limits a ramp may go into them, to 0, or nearer to them on its own side. From
// 15 uA, 12 uA is allowed because the distance to the limit at 10 uA shrinks from 5 to 2 uA.
void BiasRampTest::fromOutsideTheLimitsOnlyTowardSafety_data()
{
    QTest::addColumn<double>("presentUa");
    QTest::addColumn<double>("targetUa");
    QTest::addColumn<bool>("allowed");
    // Limits 5 to 10 uA throughout: 0 lies outside them.
    QTest::newRow("above, into the limits") << 15.0 << 8.0 << true;
    QTest::newRow("above, to 0 through them") << 15.0 << 0.0 << true;
    QTest::newRow("above, nearer but still outside") << 15.0 << 12.0 << true;
    QTest::newRow("below, into the limits") << -3.0 << 6.0 << true;
    QTest::newRow("below, to 0") << -3.0 << 0.0 << true;
    QTest::newRow("above, farther away") << 15.0 << 18.0 << false;
    // 2 uA is nearer to zero than 15 uA, but it lies beyond the low limit of 5 uA, and only 0
    // itself is excepted from that.
    QTest::newRow("above, past the limits to a point not 0") << 15.0 << 2.0 << false;
    QTest::newRow("above, to the other side") << 15.0 << -3.0 << false;
    QTest::newRow("above, staying there") << 15.0 << 15.0 << false;
    // The exception for 0 holds only for a ramp that starts outside. From 7 uA, inside the limits,
    // 0 is an ordinary target outside them.
    QTest::newRow("inside, out of the limits") << 7.0 << 0.0 << false;
}

void BiasRampTest::fromOutsideTheLimitsOnlyTowardSafety()
{
    QFETCH(double, presentUa);
    QFETCH(double, targetUa);
    QFETCH(bool, allowed);
    MemorySspds unit({firstSspd});
    QVERIFY(unit.open());
    QVERIFY(writeSetPoint(*unit.link, firstSspd, presentUa));
    unit.writes.clear();
    FakeClock clock;
    BiasRamp ramp(*unit.link, firstSspd, clock);
    BiasRamp::Settings s = rampTo(targetUa, 1.0, 10.0);
    s.limits = {5.0, 10.0};
    // The check by itself must give the same verdict as the ramp below, which is not told the
    // present bias.
    QCOMPARE(BiasRamp::check(s, presentUa).isEmpty(), allowed);
    ramp.start(s);
    QVERIFY(waitFinished(ramp));
    if (!allowed) {
        QCOMPARE(ramp.result(), BiasRamp::Result::Refused);
        QVERIFY(unit.writes.empty());
        return;
    }
    QVERIFY2(ramp.result() == BiasRamp::Result::Done, qPrintable(ramp.errorText()));
    QVERIFY(std::fabs(unit.setUa(firstSspd) - targetUa) < wireSlackUa);
    // Every step comes nearer the target, none jumps a step.
    double previous = presentUa;
    for (const MemorySspds::Write &w : unit.writes) {
        // Strictly nearer each time: a repeated set point fails here just as a step past the
        // target or away from it does.
        QVERIFY(std::fabs(w.ua - targetUa) < std::fabs(previous - targetUa));
        QVERIFY(std::fabs(w.ua - previous) <= 1.0 + wireSlackUa);
        previous = w.ua;
    }
}

void BiasRampTest::ridesOutBriefFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<BiasRamp::Result>("result");
    QTest::addColumn<double>("leftUa"); // setUa() at the end, and the module's set point
    QTest::addColumn<QString>("message");
    // 0 to 6 uA in 1 uA steps; the fault comes at the step to 3 uA.
    QTest::newRow("a write's answers lost") << "answers of 3 lost" << BiasRamp::Result::Done << 6.0 << "";
    QTest::newRow("a read after a step lost") << "read at 3 lost" << BiasRamp::Result::Done << 6.0 << "";
    QTest::newRow("the connection drops") << "drop at 3" << BiasRamp::Result::Done << 6.0 << "";
    QTest::newRow("missing from one pushed list") << "unlisted at 3" << BiasRamp::Result::Done << 6.0 << "";
    // The write of 3 uA reaches the module and only the reads go unanswered. The ramp therefore
    // reports 2 uA, the last value it has read, and names 3 uA as possible.
    QTest::newRow("silent past the deadline")
        << "silent from 3" << BiasRamp::Result::NoAnswer << 2.0 << "the module read 2 uA last (3 uA may have been set)";
    QTest::newRow("another client writes") << "other writes 12 at 3" << BiasRamp::Result::Mismatch << 12.0
                                           << "module 3 reads 12 uA, not the 3 uA set";
    QTest::newRow("the unit restarts at 0") << "restart at 3" << BiasRamp::Result::Mismatch << 0.0
                                            << "module 3 reads 0 uA, not the 3 uA set";
}

void BiasRampTest::ridesOutBriefFaults()
{
    QFETCH(QString, fault);
    QFETCH(BiasRamp::Result, result);
    QFETCH(double, leftUa);
    QFETCH(QString, message);
    // On the wall clock, 10 ms a step: reconnecting takes its own time.
    constexpr double rateUaPerS = 100.0;
    // Short enough that giving up on a silent module takes a few seconds.
    constexpr int deadlineMs = 2500;
    MemorySspds unit({firstSspd});
    QVERIFY(unit.open());
    MeasureClock clock;
    BiasRamp ramp(*unit.link, firstSspd, clock);
    BiasRamp::Settings s = rampTo(6.0, 1.0, rateUaPerS);
    s.faultDeadlineMs = deadlineMs;
    const auto isWriteOf = [](const zrtest::Frame &f, double ua) {
        return f.command == cZr7SdM0Driver::codeSetCurrent && std::fabs(double(floatOf(f.data)) * 1e6 - ua) < wireSlackUa;
    };
    const auto isRead = [](const zrtest::Frame &f) { return f.command == cZr7SdM0Driver::codeData; };
    // Counts how often a fault has struck, so that it comes once and the ramp's repeat gets
    // through. It stands last in the conditions below: && skips it for requests that are not
    // meant.
    int faults = 0;
    if (fault == QLatin1String("answers of 3 lost")) {
        // Every answer of the first write, and the read setCurrent makes after it.
        unit.loseAnswer = [&](const zrtest::Frame &f) { return isWriteOf(f, 3.0) && faults++ < 1; };
        // The first write of 3 uA takes the count from 0 to 1, and the next read finds 1, is lost
        // and makes it 2. From then on both conditions fail and everything is answered.
        unit.lose = [&](const zrtest::Frame &f) { return isRead(f) && faults == 1 && faults++ < 2; };
    } else if (fault == QLatin1String("read at 3 lost")) {
        unit.lose = [&](const zrtest::Frame &f) {
            return isRead(f) && std::fabs(unit.setUa(firstSspd) - 3.0) < wireSlackUa && faults++ < 1;
        };
    } else if (fault == QLatin1String("silent from 3")) {
        // No count here: while the module is above 2.5 uA each read is lost, until the ramp's
        // deadline runs out.
        unit.lose = [&](const zrtest::Frame &f) { return isRead(f) && unit.setUa(firstSspd) > 2.5; };
    } else if (fault == QLatin1String("other writes 12 at 3")) {
        // The hook runs before the answer is made, so this same read already shows 12 uA. The
        // value is set directly and not noted as a write, which keeps it out of the range check on
        // the ramp's writes at the end.
        unit.onRequest = [&](const zrtest::Frame &f) {
            if (isRead(f) && std::fabs(unit.setUa(firstSspd) - 3.0) < wireSlackUa)
                unit.amperes[firstSspd] = 12e-6f;
        };
    } else {
        // The link goes, or the module leaves the list, as the step to 3 uA is written.
        unit.onRequest = [&](const zrtest::Frame &f) {
            // Only the first write of 3 uA sets off the fault; when the ramp writes it again, the
            // count is above 0 and the request passes untouched.
            if (!isWriteOf(f, 3.0) || faults++ > 0)
                return;
            if (fault == QLatin1String("unlisted at 3")) {
                unit.pushList({});
                // The module is back in the list after 300 ms, well within the deadline of 2500
                // ms, so the ramp has to wait for it and go on.
                QTimer::singleShot(300, unit.link.get(), [&unit] { unit.pushList({firstSspd}); });
                return;
            }
            // A restarted unit comes back at 0.
            const bool restart = fault == QLatin1String("restart at 3");
            // Put off until the write has been handled. The hook runs before the module takes the
            // new set point, so a 0 stored right here would be overwritten by the 3 uA. Tied to
            // the link, the timer does nothing once the link is gone.
            QTimer::singleShot(0, unit.link.get(), [&unit, restart] {
                if (restart)
                    unit.amperes[firstSspd] = 0.0f;
                unit.channel->loseConnection();
            });
        };
    }
    QSignalSpy waiting(&ramp, &BiasRamp::waiting);
    ramp.startFrom(0.0, s);
    QVERIFY(waitFinished(ramp));
    QVERIFY2(ramp.result() == result, qPrintable(ramp.errorText()));
    QVERIFY2(ramp.errorText().contains(message), qPrintable(ramp.errorText()));
    // What the ramp reports is where the module is (or was last read).
    QVERIFY(std::fabs(ramp.setUa() - leftUa) < wireSlackUa);
    // After a silent end the two differ on purpose: the module holds 3 uA while the ramp reports
    // the 2 uA it last read.
    if (result != BiasRamp::Result::NoAnswer)
        QVERIFY(std::fabs(unit.setUa(firstSspd) - leftUa) < wireSlackUa);
    if (result == BiasRamp::Result::Done)
        QVERIFY(!waiting.isEmpty() || fault == QLatin1String("answers of 3 lost"));
    // No step written twice past another, none beyond the target.
    for (const MemorySspds::Write &w : unit.writes)
        QVERIFY(w.ua >= -wireSlackUa && w.ua <= 6.0 + wireSlackUa);
}

void BiasRampTest::limitsAreReadAtEachStep()
{
    MemorySspds unit({firstSspd});
    QVERIFY(unit.open());
    FakeClock clock;
    BiasRamp ramp(*unit.link, firstSspd, clock);
    // The fixed limits would refuse the target; the source's are the ones that count.
    RampPlan::Limits card{-10.0, 10.0};
    BiasRamp::Settings s = rampTo(8.0, 1.0, 10.0);
    s.limits = {-1.0, 1.0};
    s.limitsSource = [&card] { return card; };
    // Progress number 4 comes with the module at 4 uA. From then on the source gives a range that
    // no longer holds the target of 8 uA.
    connect(&ramp, &BiasRamp::progress, this, [&card](int step) {
        if (step == 4)
            card = {-5.0, 5.0};
    });
    ramp.startFrom(0.0, s);
    QVERIFY(waitFinished(ramp));
    // Narrowed under the ramp: it stops before the first step they forbid.
    QCOMPARE(ramp.result(), BiasRamp::Result::Stopped);
    QVERIFY2(ramp.errorText().contains(QStringLiteral("limits")), qPrintable(ramp.errorText()));
    // The step to 5 uA, right on the new limit, is not written either: four writes, and the module
    // stays at 4 uA.
    QCOMPARE(ramp.setUa(), 4.0);
    QCOMPARE(unit.writes.size(), size_t(4));
}

void BiasRampTest::dwellCountsTheExchangesTime_data()
{
    QTest::addColumn<int>("perRequestMs");
    QTest::addColumn<int>("expectedWaitMs");
    // 1 uA steps at 10 uA/s: 100 ms a step; each step is a write and a read.
    QTest::newRow("instant exchanges") << 0 << 100;
    // A write and a read take 60 ms of the step's 100 ms, which leaves 40 ms to wait. With 70 ms
    // each they take 140 ms, and nothing is left.
    QTest::newRow("exchanges of 30 ms") << 30 << 40;
    QTest::newRow("exchanges longer than the dwell") << 70 << 0;
}

void BiasRampTest::dwellCountsTheExchangesTime()
{
    QFETCH(int, perRequestMs);
    QFETCH(int, expectedWaitMs);
    MemorySspds unit({firstSspd});
    QVERIFY(unit.open());
    FakeClock clock;
    // The fake clock moves only by what a request costs and by the ramp's own pauses, so the times
    // below come out exactly.
    unit.onRequest = [&clock, perRequestMs](const zrtest::Frame &) { clock.nowMs += perRequestMs; };
    BiasRamp ramp(*unit.link, firstSspd, clock);
    qint64 firstWriteMs = -1;
    connect(&ramp, &BiasRamp::progress, this, [&](int step) {
        // The signal comes after the step's write and its read, so the write went out two
        // exchanges earlier.
        if (step == 1)
            firstWriteMs = clock.nowMs - 2 * perRequestMs;
    });
    ramp.startFrom(0.0, rampTo(5.0, 1.0, 10.0));
    QVERIFY(waitFinished(ramp));
    // Five steps have four pauses between them. Where no time is left the list must be empty: a
    // pause of 0 ms would count as a pause too.
    QCOMPARE(ramp.result(), BiasRamp::Result::Done);
    // A step already behind its rate goes straight on, without a pause.
    QCOMPARE(clock.waits, std::vector<int>(expectedWaitMs > 0 ? 4 : 0, expectedWaitMs));
    // The ramp keeps its rate: the last write goes out four dwells after the first.
    const qint64 lastWriteMs = clock.nowMs - 2 * perRequestMs;
    // With exchanges of 30 ms each step takes 60 + 40 = 100 ms, 400 ms in all. With 70 ms the
    // exchanges set the pace, 140 ms a step and 560 ms in all.
    QCOMPARE(lastWriteMs - firstWriteMs, qint64(4 * std::max(100, 2 * perRequestMs)));
}

void BiasRampTest::rampsOnTwoModulesGoTogether()
{
    // On the wall clock: each ramp has its own pace, 20 ms and 50 ms a step.
    MemorySspds unit({firstSspd, secondSspd});
    QVERIFY(unit.open());
    MeasureClock clock;
    BiasRamp fast(*unit.link, firstSspd, clock);
    BiasRamp slow(*unit.link, secondSspd, clock);
    // Ten steps 20 ms apart span about 180 ms, four steps 50 ms apart about 150 ms. The two ramps
    // are of similar length, so they overlap for most of their time.
    fast.startFrom(0.0, rampTo(10.0, 1.0, 1000.0 / fastStepMs));
    slow.startFrom(0.0, rampTo(-4.0, 1.0, 1000.0 / slowStepMs));
    QVERIFY(waitFinished(fast));
    QVERIFY(waitFinished(slow));
    QCOMPARE(fast.result(), BiasRamp::Result::Done);
    QCOMPARE(slow.result(), BiasRamp::Result::Done);

    const std::vector<MemorySspds::Write> a = unit.writesTo(firstSspd);
    const std::vector<MemorySspds::Write> b = unit.writesTo(secondSspd);
    QCOMPARE(a.size(), size_t(10));
    QCOMPARE(b.size(), size_t(4));
    QVERIFY(std::fabs(unit.setUa(firstSspd) - 10.0) < wireSlackUa);
    QVERIFY(std::fabs(unit.setUa(secondSspd) + 4.0) < wireSlackUa);
    // Together: each one's writes go out while the other one is ramping, not after it.
    QVERIFY(a.front().atMs < b.back().atMs);
    QVERIFY(b.front().atMs < a.back().atMs);
    // At least one write of the fast ramp must fall strictly between the slow one's first and
    // last, which two ramps run one after the other could not show.
    QVERIFY(std::any_of(a.cbegin(), a.cend(), [&b](const MemorySspds::Write &w) {
        return w.atMs > b.front().atMs && w.atMs < b.back().atMs;
    }));
    // Each at its own pace, never faster.
    QVERIFY(keepsItsPace(a, fastStepMs));
    // For the slow ramp this asks for gaps of at least 25 ms and at least 125 ms from first to
    // last write (3 times 50, less half a step).
    QVERIFY(keepsItsPace(b, slowStepMs));
}

// A ramp holds its module, not the link: a second ramp on module 3 is refused while one on module
// 4 runs alongside. The rivals head for opposite signs, so a write by the wrong one would show as
// a negative set point.
void BiasRampTest::secondRampOnAHeldModuleIsRefused()
{
    MemorySspds unit({firstSspd, secondSspd});
    QVERIFY(unit.open());
    MeasureClock clock;
    BiasRamp first(*unit.link, firstSspd, clock);
    BiasRamp second(*unit.link, firstSspd, clock);
    BiasRamp other(*unit.link, secondSspd, clock);
    first.startFrom(0.0, rampTo(3.0, 1.0, 50.0));
    second.startFrom(0.0, rampTo(-3.0, 1.0, 50.0));
    other.startFrom(0.0, rampTo(-3.0, 1.0, 50.0));
    // Waited for first: the refusal must come at once and not disturb the ramp that holds the
    // module, which is checked afterwards.
    QVERIFY(waitFinished(second));
    QCOMPARE(second.result(), BiasRamp::Result::Refused);
    QVERIFY2(second.errorText().contains(QStringLiteral("module 3 is busy")), qPrintable(second.errorText()));
    QVERIFY(waitFinished(first));
    QVERIFY(waitFinished(other));
    QCOMPARE(first.result(), BiasRamp::Result::Done);
    QCOMPARE(other.result(), BiasRamp::Result::Done);
    // Only the first one wrote to module 3.
    for (const MemorySspds::Write &w : unit.writesTo(firstSspd))
        QVERIFY(w.ua > 0.0);

    // Once the first has ended, the module is free again.
    second.startFrom(3.0, rampTo(2.0, 1.0, 50.0));
    // The refused object itself is started again, from the 3 uA where the first ramp left the
    // module. A refusal must leave it usable, and the end of the first ramp must have released the
    // module.
    QVERIFY(waitFinished(second));
    QCOMPARE(second.result(), BiasRamp::Result::Done);
    QVERIFY(std::fabs(unit.setUa(firstSspd) - 2.0) < wireSlackUa);
}

// No widgets here, so a QCoreApplication is enough; its event loop carries the sockets, timers and
// signals the ramps depend on.
QTEST_GUILESS_MAIN(BiasRampTest)
#include "tst_biasramp.moc"
