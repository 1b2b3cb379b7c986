#include "MeasureTestSupport.h"

#include "measure/BiasRamp.h"

#include <QtTest>

#include <cmath>

using namespace measuretest;

namespace {

// Float set points on the wire, compared in microamperes.
constexpr double wireSlackUa = 1e-4;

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
        if (!link->open())
            return false;
        if (link->writeCurrent(sspdAddress, float(presentUa * 1e-6)) != UnitLink::Outcome::Answered)
            return false;
        unit.setPointsUa.clear();
        return true;
    }
};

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
    BiasRamp::Settings s;
    s.targetUa = targetUa;
    s.stepUa = stepUa;
    s.rateUaPerS = rate;
    s.limits = limits;
    QCOMPARE(ramp.run(s), BiasRamp::Result::Done);

    const std::vector<double> &written = r.unit.setPointsUa;
    QVERIFY(!written.empty());
    QCOMPARE(int(written.size()), progress.size());
    QVERIFY(std::fabs(written.back() - targetUa) < wireSlackUa);
    double previous = startUa;
    for (size_t k = 0; k < written.size(); ++k) {
        QVERIFY2(written[k] >= limits.lowUa - wireSlackUa && written[k] <= limits.highUa + wireSlackUa,
                 qPrintable(QString::number(written[k])));
        QVERIFY(std::fabs(written[k] - previous) <= stepUa + wireSlackUa);
        // Each step after the first waits its share of the rate.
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
    BiasRamp::Settings s;
    s.targetUa = targetUa;
    s.stepUa = stepUa;
    s.rateUaPerS = rate;
    s.limits = limits;
    QCOMPARE(ramp.run(s), BiasRamp::Result::Refused);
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
    BiasRamp::Settings s;
    s.targetUa = 10.0;
    QCOMPARE(ramp.run(s), BiasRamp::Result::Stopped);
    QCOMPARE(int(r.unit.setPointsUa.size()), 3);
    QCOMPARE(ramp.setUa(), 3.0);
    QVERIFY(ramp.errorText().contains(QStringLiteral("stopped at 3 uA")));
}

void BiasRampTest::stopsWhenTheDetectorGoesNormal()
{
    RampUnit r;
    ZR_LISTEN_OR_SKIP(r.start(0.0), "127.0.0.1");
    BiasRamp ramp(*r.link, sspdAddress, r.clock);
    BiasRamp::Settings s;
    s.targetUa = 40.0;
    s.stepUa = 2.0;
    s.stopWhenNormal = true;
    QCOMPARE(ramp.run(s), BiasRamp::Result::StoppedNormal);
    // The simulated detector switches above its 20 uA critical current.
    QCOMPARE(ramp.setUa(), 22.0);
    QCOMPARE(r.unit.setPointsUa.size(), size_t(11));
}

QTEST_GUILESS_MAIN(BiasRampTest)
#include "tst_biasramp.moc"
