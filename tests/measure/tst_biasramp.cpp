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
constexpr quint8 firstSspd = 3;
constexpr quint8 secondSspd = 4;

struct RampUnit
{
    SimUnit unit;
    std::unique_ptr<UnitLink> link;
    FakeClock clock;

    bool start(double presentUa)
    {
        if (!unit.start())
            return false;
        link = std::make_unique<UnitLink>(QHostAddress(QHostAddress::LocalHost), unit.port);
        if (!openLink(*link) || !writeSetPoint(*link, sspdAddress, presentUa))
            return false;
        unit.setPointsUa.clear();
        return true;
    }
};

// Starts the ramp and runs the event loop until it has finished.
BiasRamp::Result ramped(BiasRamp &ramp, const BiasRamp::Settings &settings)
{
    ramp.start(settings);
    waitFinished(ramp);
    return ramp.result();
}

BiasRamp::Settings rampTo(double targetUa, double stepUa, double rateUaPerS)
{
    BiasRamp::Settings s;
    s.targetUa = targetUa;
    s.stepUa = stepUa;
    s.rateUaPerS = rateUaPerS;
    return s;
}

} // namespace

Q_DECLARE_METATYPE(RampPlan::Limits)

class BiasRampTest : public QObject
{
    Q_OBJECT

private slots:
    void stepsStayInsideTheLimits_data();
    void stepsStayInsideTheLimits();
    void refusedBeforeAnythingIsWritten_data();
    void refusedBeforeAnythingIsWritten();
    void stopsBetweenStepsWhenAsked();
    void stopsWhenTheDetectorGoesNormal();
    void lostReadingEndsAtTheLastConfirmedStep();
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
    QTest::newRow("down through zero") << 15.0 << -15.0 << 4.0 << 10.0 << RampPlan::Limits{-15.0, 15.0};
    QTest::newRow("uneven span") << 1.0 << 1.7 << 0.25 << 1.0 << RampPlan::Limits{0.0, 2.0};
    QTest::newRow("to the module's limit") << 90.0 << 99.99 << 3.0 << 100.0 << RampPlan::Limits{};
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
    QCOMPARE(int(written.size()), progress.size());
    QVERIFY(std::fabs(written.back() - targetUa) < wireSlackUa);
    QVERIFY(std::fabs(ramp.setUa() - targetUa) < wireSlackUa);
    double previous = startUa;
    for (size_t k = 0; k < written.size(); ++k) {
        QVERIFY2(written[k] >= limits.lowUa - wireSlackUa && written[k] <= limits.highUa + wireSlackUa,
                 qPrintable(QString::number(written[k])));
        QVERIFY(std::fabs(written[k] - previous) <= stepUa + wireSlackUa);
        // Each step after the first waits its share of the rate (the exchanges take no time here).
        if (k > 0)
            QCOMPARE(r.clock.waits.at(k - 1), RampPlan::dwellMs(written[k] - previous, rate));
        previous = written[k];
    }
    QCOMPARE(r.clock.waits.size(), written.size() - 1);
}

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
    QTest::newRow("start outside") << 25.0 << 10.0 << 1.0 << 1.0 << RampPlan::Limits{-20.0, 20.0} << "present set point";
    QTest::newRow("target not a number") << 0.0 << qQNaN() << 1.0 << 1.0 << RampPlan::Limits{} << "target";
    QTest::newRow("limits past the module") << 0.0 << 10.0 << 1.0 << 1.0 << RampPlan::Limits{-150.0, 150.0} << "range";
    QTest::newRow("limits upside down") << 0.0 << 1.0 << 1.0 << 1.0 << RampPlan::Limits{5.0, -5.0} << "no range";
    QTest::newRow("step too fine") << 0.0 << 1.0 << 0.001 << 1.0 << RampPlan::Limits{} << "step";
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
    QCOMPARE(finished.size(), 1);
    QCOMPARE(ramp.result(), BiasRamp::Result::Refused);
    QVERIFY2(ramp.errorText().contains(message), qPrintable(ramp.errorText()));
    QVERIFY(r.unit.setPointsUa.empty());
}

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
    QCOMPARE(ramped(ramp, s), BiasRamp::Result::StoppedNormal);
    // The simulated detector switches above its 20 uA critical current.
    QCOMPARE(ramp.setUa(), 22.0);
    QCOMPARE(r.unit.setPointsUa.size(), size_t(11));
}

void BiasRampTest::lostReadingEndsAtTheLastConfirmedStep()
{
    MemorySspds unit({firstSspd});
    QVERIFY(unit.open());
    FakeClock clock;
    // Readings are lost from the moment the module is at 3 uA.
    unit.lose = [&unit](const zrtest::Frame &f) {
        return f.command == cZr7SdM0Driver::codeData && unit.setUa(f.address) > 2.5;
    };
    BiasRamp ramp(*unit.link, firstSspd, clock);
    ramp.startFrom(0.0, rampTo(10.0, 1.0, 1.0));
    QVERIFY(waitFinished(ramp));
    QCOMPARE(ramp.result(), BiasRamp::Result::NoAnswer);
    // The write of 3 uA was answered: that is where the bias is, and no step follows.
    QCOMPARE(ramp.setUa(), 3.0);
    QCOMPARE(unit.writes.size(), size_t(3));
    QVERIFY2(ramp.errorText().contains(QStringLiteral("reading after the step to 3 uA")), qPrintable(ramp.errorText()));
}

void BiasRampTest::dwellCountsTheExchangesTime_data()
{
    QTest::addColumn<int>("perRequestMs");
    QTest::addColumn<int>("expectedWaitMs");
    // 1 uA steps at 10 uA/s: 100 ms a step; each step is a write and a read.
    QTest::newRow("instant exchanges") << 0 << 100;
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
    unit.onRequest = [&clock, perRequestMs](const zrtest::Frame &) { clock.nowMs += perRequestMs; };
    BiasRamp ramp(*unit.link, firstSspd, clock);
    qint64 firstWriteMs = -1;
    connect(&ramp, &BiasRamp::progress, this, [&](int step) {
        if (step == 1)
            firstWriteMs = clock.nowMs - 2 * perRequestMs;
    });
    ramp.startFrom(0.0, rampTo(5.0, 1.0, 10.0));
    QVERIFY(waitFinished(ramp));
    QCOMPARE(ramp.result(), BiasRamp::Result::Done);
    // A step already behind its rate goes straight on, without a pause.
    QCOMPARE(clock.waits, std::vector<int>(expectedWaitMs > 0 ? 4 : 0, expectedWaitMs));
    // The ramp keeps its rate: the last write goes out four dwells after the first.
    const qint64 lastWriteMs = clock.nowMs - 2 * perRequestMs;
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
    QVERIFY(std::any_of(a.cbegin(), a.cend(), [&b](const MemorySspds::Write &w) {
        return w.atMs > b.front().atMs && w.atMs < b.back().atMs;
    }));
    // Each at its own pace, never faster.
    QVERIFY(keepsItsPace(a, fastStepMs));
    QVERIFY(keepsItsPace(b, slowStepMs));
}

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
    QVERIFY(waitFinished(second));
    QCOMPARE(second.result(), BiasRamp::Result::Done);
    QVERIFY(std::fabs(unit.setUa(firstSspd) - 2.0) < wireSlackUa);
}

QTEST_GUILESS_MAIN(BiasRampTest)
#include "tst_biasramp.moc"
