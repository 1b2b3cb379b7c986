/*
 * Runs bias sweeps against simulated detector modules and checks the measured points, the bias
 * left at the end and the detector's final state. Tests that need the detector's latching and
 * count model use SweepUnit, which talks to a simulator over a local socket; the others use
 * MemorySspds, whose hooks see single requests and whose log holds the writes. A test fills the
 * settings, installs its handlers and faults, and then calls swept() or start(), because the
 * events it wants to catch come while the event loop runs. FakeClock records the waits it is asked
 * for, while tests that depend on real timing or on two procedures side by side take MeasureClock.
 */
#include "MeasureTestSupport.h"

#include "SimSspdModule.h"
#include "measure/BiasRamp.h"
#include "measure/BiasSweep.h"
#include "measure/CsvWriter.h"
#include "measure/SweepFile.h"

#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cmath>

using namespace measuretest;

namespace {

// In uA. Set points travel as floats in amperes, so a value read back differs slightly from the
// double that was set. At 25 uA that rounding is in the order of 1e-6 uA, far below this slack,
// and the smallest step used here, 0.25 uA, is far above it.
constexpr double wireSlackUa = 1e-4;
// Command whose one-byte writes switch the short across the detector on and off; SweepUnit logs
// these.
constexpr quint8 shortCode = 23;
// The simulator keeps its currents in amperes, the sweep settings are in uA.
constexpr double criticalUa = double(SimSspdModule::criticalCurrent) * 1e6;
constexpr double normalOhm = double(SimSspdModule::normalResistance);

// The link is declared after the unit, so it is destroyed first and closes while the simulator
// still exists.
struct SweepUnit
{
    SimUnit unit;
    std::unique_ptr<UnitLink> link;
    FakeClock clock;
    // In order of arrival: true for short on, false for short off.
    std::vector<bool> shortWrites;

    // The logging handler is connected before the link opens, so no frame of the link can be
    // missed. It captures this, so the object must stay where it is once started.
    bool start()
    {
        if (!unit.start())
            return false;
        QObject::connect(unit.simulator.get(), &zrSimulator::frameReceived, unit.simulator.get(),
                         [this](quint8 address, quint8 command, const QByteArray &data) {
                             // Only frames with exactly one data byte count as writes; a frame
                             // with this code and no data leaves the log alone.
                             if (address == sspdAddress && command == shortCode && data.size() == 1)
                                 shortWrites.push_back(data.at(0) != 0);
                         });
        link = std::make_unique<UnitLink>(QHostAddress(QHostAddress::LocalHost), unit.port);
        return openLink(*link);
    }
};

// Starts the sweep and runs the event loop until it has finished.
BiasSweep::Result swept(BiasSweep &sweep, const BiasSweep::Settings &settings, int timeoutMs = procedureWaitMs)
{
    sweep.start(settings);
    waitFinished(sweep, timeoutMs);
    return sweep.result();
}

// The number also appears in an expected message, "module 3 reads 12 uA", so the two have to
// change together.
constexpr quint8 firstSspd = 3;
// Two minutes, because one lost answer can hold the next request with its code for up to 3 s and a
// lossy sweep loses many.
constexpr int lossySweepWaitMs = 120000;
constexpr quint8 secondSspd = 4;
// Where the in-memory module is when a sweep starts, and so where it goes back to.
constexpr double presentUa = 2.0;

// Five to ten in steps of 1 uA, one reading a point, on a module in memory.
BiasSweep::Settings fiveToTen()
{
    // returnUa is left unset, so the sweep goes back to the set point it finds on the module.
    BiasSweep::Settings s;
    s.fromUa = 5.0;
    s.toUa = 10.0;
    s.stepUa = 1.0;
    // With no settle time and a single reading, the waits a FakeClock records are those of the
    // ramps alone. rampsGoAtTheirOwnStepAndRate depends on this.
    s.settleMs = 0;
    s.samples = 1;
    s.onLatch = BiasSweep::LatchPolicy::Stop;
    return s;
}

// Both values in uA; the bound itself does not count as near.
bool near(double a, double b)
{
    return std::fabs(a - b) < wireSlackUa;
}

// 26 points from 0 to 25 uA. The simulated detector switches above 20 uA, so the last five, 21 to
// 25, lie where it goes normal. onLatch keeps its default, which the sweep file test expects to be
// written as "stop".
BiasSweep::Settings upTo25()
{
    BiasSweep::Settings s;
    s.fromUa = 0.0;
    s.toUa = 25.0;
    s.stepUa = 1.0;
    s.settleMs = 0;
    s.samples = 3;
    return s;
}

} // namespace

// Lets the two enums be column types in the data tables and be fetched with QFETCH. It has to
// stand outside any namespace and ahead of the first use.
Q_DECLARE_METATYPE(BiasSweep::LatchPolicy)
Q_DECLARE_METATYPE(BiasSweep::Result)

class BiasSweepTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test. A slot ending in _data is called first and fills
    // the rows, and the slot of the same name then runs once for each row.
    void setPointsGoThereAndBack();
    void pointsFollowTheModel();
    void latchPolicies_data();
    void latchPolicies();
    void stopKeepsThePointsAndRampsBack();
    void refusedOutsideItsLimits();
    void lateAndLostAnswersMisplaceNothing_data();
    void lateAndLostAnswersMisplaceNothing();
    void sweepFileHasParametersAndOneRowPerPoint();
    void shutdownRampsBackAfterAnyEnd_data();
    void shutdownRampsBackAfterAnyEnd();
    void pointsOfTheWayBackAreMarked();
    void pointsCarryMeanAndSampleDeviation();
    void readingsComeAtTheSampleInterval_data();
    void readingsComeAtTheSampleInterval();
    void sweepGoesOnWhileAnotherModuleRamps();
    void heldModuleRefusesASecondProcedure();
    void returnRampRidesOutFaults_data();
    void returnRampRidesOutFaults();
    void rampsGoAtTheirOwnStepAndRate();
    void limitsAreReadAsEachPointIsWritten();
    void latchedDetectorIsNeverTheEnd_data();
    void latchedDetectorIsNeverTheEnd();
};

// setPoints() is computed from the settings alone, so no module is needed. Multiples of 0.25 have
// exact binary values, which lets the lists be compared without a tolerance.
void BiasSweepTest::setPointsGoThereAndBack()
{
    BiasSweep::Settings s;
    s.fromUa = 0.0;
    s.toUa = 1.0;
    s.stepUa = 0.25;
    QCOMPARE(BiasSweep::setPoints(s), (QVector<double>{0, 0.25, 0.5, 0.75, 1.0}));
    // The way back leaves out the turning point: five points up and four down make nine, with 1.0
    // in the list once.
    s.back = true;
    QCOMPARE(BiasSweep::setPoints(s), (QVector<double>{0, 0.25, 0.5, 0.75, 1.0, 0.75, 0.5, 0.25, 0}));
    // With start and end equal there is one point, although back is still set.
    s.toUa = 0.0;
    QCOMPARE(BiasSweep::setPoints(s), (QVector<double>{0}));
}

void BiasSweepTest::pointsFollowTheModel()
{
    SweepUnit u;
    ZR_LISTEN_OR_SKIP(u.start(), "127.0.0.1");
    BiasSweep sweep(*u.link, sspdAddress, u.clock);
    BiasSweep::Settings s = upTo25();
    // No point on the critical or the retrapping current, where a float decides.
    s.fromUa = 0.5;
    s.toUa = 24.5;
    // Continue keeps the sweep going past the critical current, so the way back is measured with
    // the detector still latched. Stop would end it at the first normal point, 20.5 uA.
    s.onLatch = BiasSweep::LatchPolicy::Continue;
    s.back = true;
    s.returnUa = 0.0;
    QCOMPARE(swept(sweep, s), BiasSweep::Result::Done);
    const QVector<BiasSweep::Point> points = sweep.points();
    // 25 points from 0.5 to 24.5 uA and 24 on the way back, since the turning point is measured
    // once.
    QCOMPARE(points.size(), 49);
    // Carries the state from point to point, because the same current gives two states: 3.5 uA is
    // superconducting on the way up but still normal on the way back, and at 2.5 uA the detector
    // has recovered.
    bool wasNormal = false;
    for (const BiasSweep::Point &p : points) {
        QCOMPARE(p.readings, 3);
        QVERIFY(std::fabs(p.currentUa - p.setUa) < wireSlackUa);
        // Up to the critical current superconducting; above it normal, and
        // latched on the way back until the bias is below the retrapping current.
        const bool normal = p.setUa > criticalUa
                            || (wasNormal && p.backward && p.setUa >= double(SimSspdModule::retrappingCurrent) * 1e6);
        QCOMPARE(p.state == DetectorState::State::Normal, normal);
        wasNormal = normal;
        if (normal) {
            // A normal detector is a plain resistor here: the voltage is the bias in amperes times
            // the normal resistance.
            QVERIFY(std::fabs(p.voltageV - p.setUa * 1e-6 * normalOhm) < 1e-4);
            // A normal detector counts nothing. QCOMPARE's tolerance is relative, so against 0.0
            // only an exact zero passes.
            QCOMPARE(p.counts, 0.0);
        } else {
            QVERIFY(std::fabs(p.voltageV) < 1e-5);
            // The counts' mean within six of its standard deviations of the model.
            const double mean = SimSspdModule::countMean(p.setUa * 1e-6);
            // The mean of n readings scatters by the square root of mean / n. With a mean of 100
            // and 3 readings the bound is 6 * 5.8 + 1, about 36 counts; the added 1 leaves room
            // where the model's mean is close to zero.
            QVERIFY2(std::fabs(p.counts - mean) < 6.0 * std::sqrt(mean / p.readings) + 1.0,
                     qPrintable(QStringLiteral("%1 uA: %2 counts, model %3").arg(p.setUa).arg(p.counts).arg(mean)));
        }
    }
    // Back where it started.
    QVERIFY(std::fabs(u.unit.setPointsUa.back()) < wireSlackUa);
    QCOMPARE(sweep.finalUa(), 0.0);
}

// The numbers follow from upTo25() and a critical current of 20 uA, so they change with either of
// them.
void BiasSweepTest::latchPolicies_data()
{
    QTest::addColumn<BiasSweep::LatchPolicy>("policy");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("pointCount");
    QTest::addColumn<int>("normalPoints");
    QTest::addColumn<int>("resets");
    // Points 0 to 21 uA make 22; the one at 21 uA is the first normal one, is kept and ends the
    // sweep.
    QTest::newRow("stop") << BiasSweep::LatchPolicy::Stop << int(BiasSweep::Result::StoppedOnLatch) << 22 << 1 << 0;
    // All 26 points are measured. Each of the five from 21 to 25 uA latches again and gets its own
    // reset.
    QTest::newRow("reset") << BiasSweep::LatchPolicy::Reset << int(BiasSweep::Result::Done) << 26 << 5 << 5;
    QTest::newRow("continue") << BiasSweep::LatchPolicy::Continue << int(BiasSweep::Result::Done) << 26 << 5 << 0;
}

void BiasSweepTest::latchPolicies()
{
    QFETCH(BiasSweep::LatchPolicy, policy);
    QFETCH(int, result);
    QFETCH(int, pointCount);
    QFETCH(int, normalPoints);
    QFETCH(int, resets);
    SweepUnit u;
    ZR_LISTEN_OR_SKIP(u.start(), "127.0.0.1");
    BiasSweep sweep(*u.link, sspdAddress, u.clock);
    BiasSweep::Settings s = upTo25();
    s.onLatch = policy;
    // 1 uA is below the retrapping current, so the detector recovers on the way back by itself.
    // Without that, a reset at the end would add shorts to the ones counted below.
    s.returnUa = 1.0;
    QCOMPARE(int(swept(sweep, s)), result);
    const QVector<BiasSweep::Point> points = sweep.points();
    QCOMPARE(points.size(), pointCount);
    QCOMPARE(int(std::count_if(points.cbegin(), points.cend(),
                               [](const BiasSweep::Point &p) { return p.state == DetectorState::State::Normal; })),
             normalPoints);
    QCOMPARE(int(std::count_if(points.cbegin(), points.cend(), [](const BiasSweep::Point &p) { return p.reset; })),
             resets);
    // Each reset is the short on, the wait, the short off.
    QCOMPARE(int(u.shortWrites.size()), 2 * resets);
    // Writes at even places switch the short on, those at odd places switch it off, so no reset
    // leaves the detector shorted.
    for (size_t i = 0; i < u.shortWrites.size(); ++i)
        QCOMPARE(bool(u.shortWrites[i]), i % 2 == 0);
    // At least as many, not exactly as many: the clock also records the waits of the ramps, and
    // one of those may have the same length.
    QCOMPARE(int(std::count(u.clock.waits.cbegin(), u.clock.waits.cend(), s.resetShortMs)) >= resets, true);
    QVERIFY(std::fabs(u.unit.setPointsUa.back() - 1.0) < wireSlackUa);
}

void BiasSweepTest::stopKeepsThePointsAndRampsBack()
{
    SweepUnit u;
    ZR_LISTEN_OR_SKIP(u.start(), "127.0.0.1");
    // A start at 2 uA differs from both the first point, 0, and the last one, 5, so the check at
    // the end shows that the bias really went back.
    QVERIFY(writeSetPoint(*u.link, sspdAddress, 2.0));
    BiasSweep sweep(*u.link, sspdAddress, u.clock);
    connect(&sweep, &BiasSweep::pointMeasured, this, [&sweep](const BiasSweep::Point &p) {
        // Points are indexed from 0, so the stop comes with the sixth point, at 5 uA. It is asked
        // for from inside the signal, and that point is still kept.
        if (p.index == 5)
            sweep.requestStop();
    });
    QCOMPARE(swept(sweep, upTo25()), BiasSweep::Result::Stopped);
    QCOMPARE(sweep.points().size(), 6);
    QCOMPARE(sweep.points().last().setUa, 5.0);
    // The return ramp is not stopped with the sweep: the bias ends where it started.
    QVERIFY(std::fabs(u.unit.setPointsUa.back() - 2.0) < wireSlackUa);
    QCOMPARE(sweep.returnError(), QString());
}

void BiasSweepTest::refusedOutsideItsLimits()
{
    SweepUnit u;
    ZR_LISTEN_OR_SKIP(u.start(), "127.0.0.1");
    // Puts the module outside the limits set below. As returnUa is not set yet, the sweep would
    // have to go back to this 50 uA.
    QVERIFY(writeSetPoint(*u.link, sspdAddress, 50.0));
    // Drops the write made by the test itself, so that the list holds only what the sweeps write.
    u.unit.setPointsUa.clear();
    BiasSweep sweep(*u.link, sspdAddress, u.clock);
    BiasSweep::Settings s = upTo25();
    s.limits = {-30.0, 30.0};
    QCOMPARE(swept(sweep, s), BiasSweep::Result::Refused); // the present 50 uA
    s.toUa = 40.0;
    QCOMPARE(swept(sweep, s), BiasSweep::Result::Refused);
    s.toUa = 25.0;
    s.samples = 0;
    QCOMPARE(swept(sweep, s), BiasSweep::Result::Refused);
    // A refusal comes before the first write: after three of them the module has not been touched.
    QVERIFY(u.unit.setPointsUa.empty());

    // With a return point inside the limits it comes down from 50 uA, step by step.
    s.samples = 1;
    s.toUa = 2.0;
    s.returnUa = 0.0;
    QVERIFY2(swept(sweep, s) == BiasSweep::Result::Done, qPrintable(sweep.errorText()));
    QVERIFY(!u.unit.setPointsUa.empty());
    // The first step lands between 49 and 50 uA. A jump straight to the limit of 30 uA or to the
    // first point would fail here.
    QVERIFY(u.unit.setPointsUa.front() < 50.0 && u.unit.setPointsUa.front() >= 49.0 - wireSlackUa);
    QVERIFY(std::fabs(u.unit.setPointsUa.back()) < wireSlackUa);
}

void BiasSweepTest::lateAndLostAnswersMisplaceNothing_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<double>("dropShare");
    // An answer this late arrives after the driver has given up on its request, when the next
    // request with the same code could take it for its own.
    QTest::newRow("late for a while") << AbstractDriver::answerTimeoutMs + 200 << 0.0;
    QTest::newRow("a quarter lost") << 0 << 0.25;
    QTest::newRow("late and lost") << AbstractDriver::answerTimeoutMs + 200 << 0.15;
}

void BiasSweepTest::lateAndLostAnswersMisplaceNothing()
{
    QFETCH(int, delayMs);
    QFETCH(double, dropShare);
    SweepUnit u;
    ZR_LISTEN_OR_SKIP(u.start(), "127.0.0.1");
    BiasSweep sweep(*u.link, sspdAddress, u.clock);
    BiasSweep::Settings s;
    s.fromUa = 0.0;
    s.toUa = 6.0;
    s.stepUa = 1.0;
    s.settleMs = 0;
    s.samples = 2;
    s.onLatch = BiasSweep::LatchPolicy::Continue;

    // Lost answers all along; late ones after point 2, for a second and a half.
    SimFaults lossy;
    lossy.dropShare = dropShare;
    u.unit.simulator->setFaults(sspdAddress, lossy);
    connect(&sweep, &BiasSweep::pointMeasured, this, [&](const BiasSweep::Point &p) {
        // Rows without a delay only lose answers, so nothing changes after point 2 for them.
        if (p.index != 2 || delayMs == 0)
            return;
        // Starts from the lossy settings, so answers go on being lost while the others come late.
        SimFaults late = lossy;
        late.delayMs = delayMs;
        u.unit.simulator->setFaults(sspdAddress, late);
        // The lambda copies lossy but refers to u. With the simulator as context object the timer
        // can't fire once the simulator has been destroyed.
        QTimer::singleShot(1500, u.unit.simulator.get(), [&u, lossy] { u.unit.simulator->setFaults(sspdAddress, lossy); });
    });
    // Each lost answer costs its time-out and the hold of the next request
    // with its code, up to 3 s: a lossy sweep takes a while.
    const BiasSweep::Result result = swept(sweep, s, lossySweepWaitMs);
    QVERIFY2(result == BiasSweep::Result::Done, qPrintable(sweep.errorText()));

    // Every reading of a point carries that point's set current, so a
    // reading taken for the wrong request would move the mean off it.
    const QVector<BiasSweep::Point> points = sweep.points();
    QCOMPARE(points.size(), 7);
    QDateTime previous;
    for (const BiasSweep::Point &p : points) {
        // Two readings are asked for, but a point may come out with one if the other was lost.
        QVERIFY(p.readings >= 1);
        QVERIFY2(std::fabs(p.currentUa - p.setUa) < wireSlackUa,
                 qPrintable(QStringLiteral("point %1: %2 uA set, %3 uA read").arg(p.index).arg(p.setUa).arg(p.currentUa)));
        // The first point has no predecessor. Equal times are allowed, as two points may fall
        // within the clock's resolution.
        QVERIFY(!previous.isValid() || previous <= p.timeUtc);
        previous = p.timeUtc;
    }
}

void BiasSweepTest::sweepFileHasParametersAndOneRowPerPoint()
{
    SweepUnit u;
    ZR_LISTEN_OR_SKIP(u.start(), "127.0.0.1");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.csv"));
    CsvWriter writer;
    QString error;
    QVERIFY(writer.open(path, false, error));
    BiasSweep sweep(*u.link, sspdAddress, u.clock);
    BiasSweep::Settings s = upTo25();
    s.toUa = 3.0;
    QVERIFY(writer.comment(SweepFile::parameterText(s, u.link->unitText(), sspdAddress, QDateTime::currentDateTimeUtc(), 0.0)));
    QVERIFY(writer.row(SweepFile::columns()));
    // Each row is written as its point is measured, so the order of the rows is the order of the
    // points.
    connect(&sweep, &BiasSweep::pointMeasured, this, [&writer](const BiasSweep::Point &p) { writer.row(SweepFile::cells(p)); });
    QCOMPARE(swept(sweep, s), BiasSweep::Result::Done);
    // Written after the sweep has finished, since the result and the end state are not known
    // earlier.
    QVERIFY(writer.comment(SweepFile::endText(sweep)));

    // The file is read while the writer still has it open, so the checks also need every line to
    // have reached the file when it was written.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList comments = lines.filter(QRegularExpression(QStringLiteral("^#")));
    QVERIFY(comments.contains(QStringLiteral("# step_uA: 1")));
    QVERIFY(comments.contains(QStringLiteral("# on_latch: stop")));
    QVERIFY(comments.contains(QStringLiteral("# ramp_step_uA: 1")));
    // After the rows: how it ended and the detector's state there.
    QVERIFY(lines.last().startsWith(QLatin1Char('#')));
    QVERIFY(comments.contains(QStringLiteral("# result: done")));
    QVERIFY2(comments.contains(QStringLiteral("# end_state: superconducting at 0 uA")), qPrintable(comments.join('|')));
    // The end text adds three comment lines after the rows, so the rows start at the number of
    // comments less three. With 20 parameter lines there are 23 comments, and the rows start at
    // index 20. The 3 has to follow any change to the length of the end text.
    const QStringList rows = lines.mid(comments.size() - 3, lines.size() - comments.size());
    // The header line and the points 0, 1, 2 and 3 uA.
    QCOMPARE(rows.size(), 1 + 4);
    QCOMPARE(rows.at(0), SweepFile::columns().join(QLatin1Char(',')));
    const QStringList last = rows.last().split(QLatin1Char(','));
    QCOMPARE(last.size(), SweepFile::columns().size());
    // Cells are checked by position, so a column put in ahead of them shifts these indexes.
    QVERIFY(last.at(0).endsWith(QLatin1Char('Z')));
    QCOMPARE(last.at(3), QStringLiteral("3"));
    QCOMPARE(last.at(10), QStringLiteral("superconducting"));
}

void BiasSweepTest::shutdownRampsBackAfterAnyEnd_data()
{
    // The text selects the fault in the test by exact comparison; a row whose text matches none of
    // them runs as an undisturbed sweep. The message is searched for inside the error text, and an
    // empty one matches anything.
    QTest::addColumn<QString>("ending");
    QTest::addColumn<BiasSweep::Result>("result");
    QTest::addColumn<QString>("message");
    QTest::addColumn<double>("lastPointUa"); // none: -1
    QTest::newRow("done") << "done" << BiasSweep::Result::Done << "" << 10.0;
    QTest::newRow("stopped at a point") << "stop at 6" << BiasSweep::Result::Stopped << "stopped after 2 point(s)" << 6.0;
    // The stop comes on the ramp from 2 to 5 uA, before the first point, so there is no last
    // point.
    QTest::newRow("stopped on the way to the start")
        << "stop on the way" << BiasSweep::Result::Stopped << "the ramp stopped at" << -1.0;
    QTest::newRow("stopped, and again on the way back")
        << "stop twice" << BiasSweep::Result::Stopped << "stopped after 2 point(s)" << 6.0;
    // The test lowers the critical current to 7.5 uA, so 8 uA is the first point above it. Unlike
    // a point that could not be read, the latched one is kept.
    QTest::newRow("latched") << "latch" << BiasSweep::Result::StoppedOnLatch << "went normal at 8 uA" << 8.0;
    // The point at 7 uA has no reading and is not recorded, which leaves 6 uA as the last one.
    QTest::newRow("readings lost at a point") << "lose reads at 7" << BiasSweep::Result::NoAnswer << "no reading at 7 uA"
                                              << 6.0;
    QTest::newRow("a point's write lost") << "lose write of 7" << BiasSweep::Result::NoAnswer << "writing 7 uA" << 6.0;
    QTest::newRow("another client writes at a point")
        << "other writes 12 at 7" << BiasSweep::Result::Mismatch << "module 3 reads 12 uA, not the 7 uA set" << 6.0;
}

void BiasSweepTest::shutdownRampsBackAfterAnyEnd()
{
    QFETCH(QString, ending);
    QFETCH(BiasSweep::Result, result);
    QFETCH(QString, message);
    QFETCH(double, lastPointUa);
    MemorySspds unit({firstSspd});
    QVERIFY(unit.open());
    QVERIFY(writeSetPoint(*unit.link, firstSspd, presentUa));
    // The write that sets the starting bias must not count as one of the sweep's.
    unit.writes.clear();
    FakeClock clock;
    BiasSweep sweep(*unit.link, firstSspd, clock);
    BiasSweep::Settings s = fiveToTen();
    if (ending == QLatin1String("stop at 6") || ending == QLatin1String("stop twice")) {
        connect(&sweep, &BiasSweep::pointMeasured, this, [&sweep](const BiasSweep::Point &p) {
            if (p.setUa == 6.0)
                sweep.requestStop();
        });
    }
    // Asked again while the return ramp writes its steps.
    bool returningNow = false;
    // The second request to stop must not cut the return ramp short: the bias still has to reach 2
    // uA.
    if (ending == QLatin1String("stop twice")) {
        connect(&sweep, &BiasSweep::returning, this, [&returningNow] { returningNow = true; });
        unit.onRequest = [&sweep, &returningNow](const zrtest::Frame &f) {
            if (returningNow && f.command == cZr7SdM0Driver::codeSetCurrent)
                sweep.requestStop();
        };
    }
    // True from the first write on, which is the first step of the ramp from 2 uA towards 5 uA.
    if (ending == QLatin1String("stop on the way"))
        sweep.setStopCondition([&unit] { return !unit.writes.empty(); });
    if (ending == QLatin1String("latch"))
        unit.criticalUa = 7.5;
    if (ending == QLatin1String("lose reads at 7")) {
        // Depends only on where the module is, so repeated reads at 7 uA are lost as well and the
        // point ends without a reading.
        unit.lose = [&unit](const zrtest::Frame &f) {
            return f.command == cZr7SdM0Driver::codeData && near(unit.setUa(f.address), 7.0);
        };
    }
    if (ending == QLatin1String("other writes 12 at 7")) {
        // Once: the way back passes 7 uA again.
        unit.onRequest = [&unit, once = true](const zrtest::Frame &f) mutable {
            // Changes the stored value just ahead of the answer to the read, so the sweep sees 12
            // uA where it set 7 uA. The value is set directly and not by a request from the
            // sweep's own link.
            if (once && f.command == cZr7SdM0Driver::codeData && near(unit.setUa(f.address), 7.0)) {
                once = false;
                unit.amperes[f.address] = 12e-6f;
            }
        };
    }
    if (ending == QLatin1String("lose write of 7")) {
        // Looks at the set point inside the request, a float in amperes, so a repeated write of 7
        // uA is lost too.
        unit.lose = [](const zrtest::Frame &f) {
            return f.command == cZr7SdM0Driver::codeSetCurrent && near(double(floatOf(f.data)) * 1e6, 7.0);
        };
    }
    // Both spies are attached before the start, so they count every emission of the run, and each
    // signal has to come exactly once.
    QSignalSpy returning(&sweep, &BiasSweep::returning);
    QSignalSpy finished(&sweep, &BiasSweep::finished);

    QCOMPARE(swept(sweep, s), result);
    QCOMPARE(finished.size(), 1);
    QVERIFY2(sweep.errorText().contains(message), qPrintable(sweep.errorText()));
    // Back where it started, all the way, whatever ended the points.
    QCOMPARE(returning.size(), 1);
    QVERIFY(!unit.writes.empty());
    QVERIFY(near(unit.writes.back().ua, presentUa));
    QVERIFY(near(unit.setUa(firstSspd), presentUa));
    QVERIFY(near(sweep.finalUa(), presentUa));
    QVERIFY2(sweep.returnError().isEmpty(), qPrintable(sweep.returnError()));
    // Every point was read at a set point the module confirmed.
    const QVector<BiasSweep::Point> points = sweep.points();
    // The table gives -1 where no point is expected.
    QCOMPARE(points.isEmpty(), lastPointUa < 0);
    if (!points.isEmpty())
        QCOMPARE(points.last().setUa, lastPointUa);
    for (const BiasSweep::Point &p : points)
        QVERIFY(near(p.currentUa, p.setUa));
}

void BiasSweepTest::pointsOfTheWayBackAreMarked()
{
    MemorySspds unit({firstSspd});
    QVERIFY(unit.open());
    FakeClock clock;
    BiasSweep sweep(*unit.link, firstSspd, clock);
    BiasSweep::Settings s = fiveToTen();
    s.fromUa = 0.0;
    s.toUa = 2.0;
    s.back = true;
    QCOMPARE(swept(sweep, s), BiasSweep::Result::Done);
    QVector<double> set;
    QVector<bool> backward;
    for (const BiasSweep::Point &p : sweep.points()) {
        set << p.setUa;
        backward << p.backward;
    }
    QCOMPARE(set, (QVector<double>{0, 1, 2, 1, 0}));
    // The turning point belongs to the way up; the first one after it is the way back's.
    QCOMPARE(backward, (QVector<bool>{false, false, false, true, true}));
}

void BiasSweepTest::pointsCarryMeanAndSampleDeviation()
{
    MemorySspds unit({firstSspd});
    QVERIFY(unit.open());
    // Counted afresh after each write: the point's readings are 1, 2, 3, 4.
    float nextCount = 0.0f;
    // Each reading raises the count by one before returning it, so the first reading after a write
    // gives 1.
    unit.nextCounts = [&nextCount] { return nextCount += 1.0f; };
    unit.onRequest = [&nextCount](const zrtest::Frame &f) {
        if (f.command == cZr7SdM0Driver::codeSetCurrent)
            nextCount = 0.0f;
    };
    FakeClock clock;
    BiasSweep sweep(*unit.link, firstSspd, clock);
    BiasSweep::Settings s = fiveToTen();
    // Start and end are equal, so the sweep has a single point and all four readings belong to it.
    s.fromUa = s.toUa = 0.0;
    s.samples = 4;
    QCOMPARE(swept(sweep, s), BiasSweep::Result::Done);
    QCOMPARE(sweep.points().size(), 1);
    const BiasSweep::Point p = sweep.points().first();
    QCOMPARE(p.readings, 4);
    // Counts 1, 2, 3, 4: mean 2.5, and the sample deviation divides by n - 1.
    QCOMPARE(p.counts, 2.5);
    // The squared distances from 2.5 are 2.25, 0.25, 0.25 and 2.25, together 5, divided by 4 - 1.
    // Dividing by 4 would give 1.118 instead of 1.291.
    QCOMPARE(p.countsSd, std::sqrt(5.0 / 3.0));
    // The voltage is the same in all four readings, so its deviation is exactly zero.
    QCOMPARE(p.voltageSdV, 0.0);
}

// The expected gap is the larger of the interval and the exchange time: 200 and 30 give 200, 20
// and 50 give 50.
void BiasSweepTest::readingsComeAtTheSampleInterval_data()
{
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<int>("exchangeMs"); // each request's answer takes this long
    QTest::addColumn<int>("gapMs");      // from one reading's request to the next
    QTest::newRow("instant answers") << 500 << 0 << 500;
    // The exchange is part of the interval, so slow answers do not stretch it.
    QTest::newRow("answers of 30 ms") << 200 << 30 << 200;
    // The next request goes out as soon as the answer is in, without a further wait on top of the
    // 50 ms.
    QTest::newRow("answers slower than the interval") << 20 << 50 << 50;
    QTest::newRow("back to back") << 0 << 10 << 10;
}

void BiasSweepTest::readingsComeAtTheSampleInterval()
{
    QFETCH(int, intervalMs);
    QFETCH(int, exchangeMs);
    QFETCH(int, gapMs);
    MemorySspds unit({firstSspd});
    QVERIFY(unit.open());
    FakeClock clock;
    // The reads since the last write, and those of each point when it is measured.
    std::vector<qint64> readsMs;
    std::vector<std::vector<qint64>> pointReadsMs;
    unit.onRequest = [&](const zrtest::Frame &f) {
        // A write begins a new set point, so reads made before it do not belong to the coming
        // point.
        if (f.command == cZr7SdM0Driver::codeSetCurrent)
            readsMs.clear();
        else if (f.command == cZr7SdM0Driver::codeData)
            readsMs.push_back(clock.nowMs);
        // Moves the clock on by the length of the exchange. It comes after the read has been
        // noted, so the times noted are those of the requests, not of the answers.
        clock.nowMs += exchangeMs;
    };
    BiasSweep sweep(*unit.link, firstSspd, clock);
    // Takes a copy before the next write clears the list.
    connect(&sweep, &BiasSweep::pointMeasured, this, [&] { pointReadsMs.push_back(readsMs); });
    BiasSweep::Settings s = fiveToTen();
    s.fromUa = 0.0;
    s.toUa = 1.0;
    s.samples = 4;
    s.sampleIntervalMs = intervalMs;
    QCOMPARE(swept(sweep, s), BiasSweep::Result::Done);
    QCOMPARE(pointReadsMs.size(), size_t(2));
    for (const std::vector<qint64> &reads : pointReadsMs) {
        // Exactly as many reads as samples since the point's last write; one additional read would
        // fail here.
        QCOMPARE(reads.size(), size_t(s.samples));
        for (size_t k = 1; k < reads.size(); ++k)
            QCOMPARE(reads[k] - reads[k - 1], qint64(gapMs));
    }
    for (const BiasSweep::Point &p : sweep.points())
        QCOMPARE(p.readings, s.samples);
}

void BiasSweepTest::sweepGoesOnWhileAnotherModuleRamps()
{
    // On the wall clock: module 4 ramps 20 ms a step while module 3 sweeps, settling 30 ms a point
    // and reading it twice 10 ms apart.
    constexpr int rampStepMs = 20;
    constexpr int settleMs = 30;
    constexpr int sampleIntervalMs = 10;
    MemorySspds unit({firstSspd, secondSspd});
    QVERIFY(unit.open());
    MeasureClock clock;
    BiasRamp ramp(*unit.link, secondSspd, clock);
    BiasRamp::Settings rs;
    rs.targetUa = 12.0;
    rs.stepUa = 1.0;
    // 1 uA every 20 ms is 50 uA/s.
    rs.rateUaPerS = 1000.0 / rampStepMs;
    BiasSweep sweep(*unit.link, firstSspd, clock);
    BiasSweep::Settings s = fiveToTen();
    s.fromUa = 0.0;
    s.toUa = 5.0;
    s.settleMs = settleMs;
    s.samples = 2;
    s.sampleIntervalMs = sampleIntervalMs;
    // Both are started before the event loop runs, so they share the link from the beginning. The
    // ramp needs about 12 * 20 = 240 ms and the sweep about 6 * (30 + 10) = 240 ms, which makes
    // them overlap for most of their time.
    ramp.startFrom(0.0, rs);
    sweep.start(s);
    QVERIFY(waitFinished(sweep));
    QVERIFY(waitFinished(ramp));
    QCOMPARE(sweep.result(), BiasSweep::Result::Done);
    QCOMPARE(ramp.result(), BiasRamp::Result::Done);
    QCOMPARE(sweep.points().size(), 6);
    for (const BiasSweep::Point &p : sweep.points())
        QCOMPARE(p.readings, 2);

    const std::vector<MemorySspds::Write> swept = unit.writesTo(firstSspd);
    const std::vector<MemorySspds::Write> ramped = unit.writesTo(secondSspd);
    // One write for each 1 uA step from 1 to 12; the start value of 0 is not written.
    QCOMPARE(ramped.size(), size_t(12));
    // The sweep's points were written while module 4 was ramping, and the ramp kept its pace.
    QVERIFY(std::count_if(swept.cbegin(), swept.cend(), [&ramped](const MemorySspds::Write &w) {
                return w.atMs > ramped.front().atMs && w.atMs < ramped.back().atMs;
            }) >= 2);
    // The sweep's requests on the same link must not delay the steps of the ramp.
    QVERIFY(keepsItsPace(ramped, rampStepMs));
}

void BiasSweepTest::heldModuleRefusesASecondProcedure()
{
    MemorySspds unit({firstSspd});
    QVERIFY(unit.open());
    MeasureClock clock;
    BiasSweep sweep(*unit.link, firstSspd, clock);
    BiasSweep::Settings s = fiveToTen();
    s.fromUa = 0.0;
    s.toUa = 3.0;
    // The settle time keeps the sweep running, and so holding the module, while the ramp is
    // refused.
    s.settleMs = 20;
    BiasRamp ramp(*unit.link, firstSspd, clock);
    BiasRamp::Settings rs;
    // A negative target tells the writers apart: the sweep stays between 0 and 3 uA, so a write
    // below zero can only be the ramp's.
    rs.targetUa = -5.0;
    rs.rateUaPerS = 50.0;

    // A ramp on the module a sweep holds: refused, while the sweep's own ramps run.
    sweep.start(s);
    ramp.startFrom(0.0, rs);
    QVERIFY(waitFinished(ramp));
    QCOMPARE(ramp.result(), BiasRamp::Result::Refused);
    QVERIFY2(ramp.errorText().contains(QStringLiteral("busy")), qPrintable(ramp.errorText()));
    QVERIFY(waitFinished(sweep));
    QCOMPARE(sweep.result(), BiasSweep::Result::Done);
    // The refused ramp did not disturb the sweep, which has its points at 0, 1, 2 and 3 uA.
    QCOMPARE(sweep.points().size(), 4);
    QVERIFY(std::none_of(unit.writes.cbegin(), unit.writes.cend(), [](const MemorySspds::Write &w) { return w.ua < 0.0; }));

    // A sweep on the module a ramp holds: refused, and it writes nothing.
    ramp.startFrom(0.0, rs);
    // Writes from here on must all be the ramp's. A write by the refused sweep would be 0 uA or
    // above and fail the last check.
    const size_t before = unit.writes.size();
    sweep.start(s);
    QVERIFY(waitFinished(sweep));
    QCOMPARE(sweep.result(), BiasSweep::Result::Refused);
    QVERIFY2(sweep.errorText().contains(QStringLiteral("busy")), qPrintable(sweep.errorText()));
    QVERIFY(sweep.points().isEmpty());
    // The refusal must not release the module or end the ramp that holds it.
    QVERIFY(waitFinished(ramp));
    QCOMPARE(ramp.result(), BiasRamp::Result::Done);
    QVERIFY(std::all_of(unit.writes.cbegin() + long(before), unit.writes.cend(),
                        [](const MemorySspds::Write &w) { return w.ua < 0.0; }));
}

void BiasSweepTest::returnRampRidesOutFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("a write's answers lost") << "answers lost";
    QTest::newRow("the connection drops") << "drop";
    QTest::newRow("missing from one pushed list") << "unlisted";
}

void BiasSweepTest::returnRampRidesOutFaults()
{
    QFETCH(QString, fault);
    MemorySspds unit({firstSspd});
    QVERIFY(unit.open());
    QVERIFY(writeSetPoint(*unit.link, firstSspd, presentUa));
    // On the wall clock: reconnecting takes its own time.
    MeasureClock clock;
    BiasSweep sweep(*unit.link, firstSspd, clock);
    BiasSweep::Settings s = fiveToTen();
    // At 1000 uA/s a step of 1 uA takes 1 ms, which keeps the ramps short on the wall clock.
    s.rampRateUaPerS = 1000.0;
    bool returningNow = false;
    connect(&sweep, &BiasSweep::returning, this, [&returningNow] { returningNow = true; });
    // The fault comes with the way back's third write.
    int returnWrites = 0;
    // Shows at the end that the fault really took place; otherwise a sweep without any disturbance
    // would pass.
    int faults = 0;
    const auto isWrite = [](const zrtest::Frame &f) { return f.command == cZr7SdM0Driver::codeSetCurrent; };
    // faults goes up only for a write that passes the first two conditions, because && stops at
    // the first false one.
    if (fault == QLatin1String("answers lost"))
        unit.loseAnswer = [&](const zrtest::Frame &f) { return isWrite(f) && returnWrites == 3 && faults++ < 2; };
    unit.onRequest = [&](const zrtest::Frame &f) {
        // The order of the conditions matters: returnWrites goes up only for writes made on the
        // way back. It goes up in the lost-answers case too, where loseAnswer needs it, before
        // that case leaves.
        if (!returningNow || !isWrite(f) || ++returnWrites != 3 || fault == QLatin1String("answers lost"))
            return;
        ++faults;
        if (fault == QLatin1String("unlisted")) {
            // The module vanishes from the pushed list and is listed again 300 ms later, a gap the
            // return ramp has to wait out.
            unit.pushList({});
            QTimer::singleShot(300, unit.link.get(), [&unit] { unit.pushList({firstSspd}); });
        } else {
            // Deferred to the event loop, so the connection is not closed from inside the handling
            // of the request that triggers it.
            QTimer::singleShot(0, unit.link.get(), [&unit] { unit.channel->loseConnection(); });
        }
    };
    sweep.start(s);
    QVERIFY(waitFinished(sweep));
    QVERIFY2(sweep.result() == BiasSweep::Result::Done, qPrintable(sweep.errorText()));
    QVERIFY2(sweep.returnError().isEmpty(), qPrintable(sweep.returnError()));
    QVERIFY(faults > 0);
    QCOMPARE(sweep.points().size(), 6);
    QVERIFY(near(unit.setUa(firstSspd), presentUa));
    QVERIFY(near(sweep.finalUa(), presentUa));
}

void BiasSweepTest::rampsGoAtTheirOwnStepAndRate()
{
    MemorySspds unit({firstSspd});
    QVERIFY(unit.open());
    QVERIFY(writeSetPoint(*unit.link, firstSspd, -20.0));
    unit.writes.clear();
    FakeClock clock;
    BiasSweep sweep(*unit.link, firstSspd, clock);
    // Two points 5 uA apart; the ramps to the start and back go 0.5 uA at a time at 2 uA/s.
    BiasSweep::Settings s = fiveToTen();
    s.fromUa = 5.0;
    s.toUa = 0.0;
    // A step longer than the 5 uA between start and end leaves just the two end points.
    s.stepUa = 100.0;
    s.rampStepUa = 0.5;
    s.rampRateUaPerS = 2.0;
    QCOMPARE(swept(sweep, s), BiasSweep::Result::Done);
    QCOMPARE(sweep.points().size(), 2);
    // -20 to 5, the points 5 and 0, then 0 to -20.
    QCOMPARE(unit.writes.size(), size_t(50 + 2 + 40));
    for (size_t k = 1; k < unit.writes.size(); ++k) {
        // Writes 0 to 49 are the ramp from -20 to 5 uA, 50 is the point at 5 uA and 51 the point
        // at 0 uA. That jump of 5 uA follows the sweep's step and not the ramp's.
        const bool betweenPoints = k == 51;
        QVERIFY2(betweenPoints || std::fabs(unit.writes[k].ua - unit.writes[k - 1].ua) <= s.rampStepUa + wireSlackUa,
                 qPrintable(QStringLiteral("write %1: %2 after %3").arg(k).arg(unit.writes[k].ua).arg(unit.writes[k - 1].ua)));
    }
    // Every pause is a ramp step's share of the ramp's rate (the settle time is 0).
    QVERIFY(!clock.waits.empty());
    // A step of 0.5 uA at 2 uA/s comes to a quarter of a second.
    for (const int ms : clock.waits)
        QCOMPARE(ms, RampPlan::dwellMs(s.rampStepUa, s.rampRateUaPerS));
}

void BiasSweepTest::limitsAreReadAsEachPointIsWritten()
{
    MemorySspds unit({firstSspd});
    QVERIFY(unit.open());
    FakeClock clock;
    BiasSweep sweep(*unit.link, firstSspd, clock);
    RampPlan::Limits card{-20.0, 20.0};
    BiasSweep::Settings s = fiveToTen();
    // Fixed limits that would refuse the sweep: the source's count.
    s.limits = {-1.0, 1.0};
    // Returns the current value of card at each call, so the change made below takes effect during
    // the sweep.
    s.limitsSource = [&card] { return card; };
    connect(&sweep, &BiasSweep::pointMeasured, this, [&card](const BiasSweep::Point &p) {
        // 7 uA is still inside the new limits, so this point stands and the one at 8 uA is the
        // first to fall outside.
        if (p.setUa == 7.0)
            card = {-7.5, 7.5};
    });
    // Stopped and not Refused, because the limits allowed the sweep when it started.
    QCOMPARE(swept(sweep, s), BiasSweep::Result::Stopped);
    QVERIFY2(sweep.errorText().contains(QStringLiteral("8 uA lies outside the limits as they are now")),
             qPrintable(sweep.errorText()));
    // The points at 5, 6 and 7 uA.
    QCOMPARE(sweep.points().size(), 3);
    QVERIFY(std::none_of(unit.writes.cbegin(), unit.writes.cend(), [](const MemorySspds::Write &w) { return w.ua > 7.5; }));
    // The bias still goes back to where it started, 0 uA, which the narrower limits allow.
    QVERIFY(near(unit.setUa(firstSspd), 0.0));
}

void BiasSweepTest::latchedDetectorIsNeverTheEnd_data()
{
    QTest::addColumn<double>("fromUa");
    QTest::addColumn<double>("toUa");
    QTest::addColumn<BiasSweep::LatchPolicy>("policy");
    QTest::addColumn<double>("returnUa");
    QTest::addColumn<BiasSweep::Result>("result");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QString>("endState");
    // The simulated detector switches above 20 uA and stays normal down to 3 uA.
    QTest::newRow("stopped on the latch, reset where it started")
        << 12.0 << 25.0 << BiasSweep::LatchPolicy::Stop << 12.0 << BiasSweep::Result::StoppedOnLatch << true
        << "superconducting at 12 uA after a reset";
    // 10 uA, like the 12 uA of the row before, lies between 3 and 20 uA. The detector would stay
    // latched there, and after a reset it stays superconducting.
    QTest::newRow("latched to the end, reset at the return point")
        << 15.0 << 22.0 << BiasSweep::LatchPolicy::Continue << 10.0 << BiasSweep::Result::Done << true
        << "superconducting at 10 uA after a reset";
    // The ramp down to 1 uA passes the retrapping current, so the detector recovers without a
    // short.
    QTest::newRow("below the retrapping current, nothing to reset")
        << 15.0 << 22.0 << BiasSweep::LatchPolicy::Continue << 1.0 << BiasSweep::Result::Done << false
        << "superconducting at 1 uA";
    // At 22 uA the detector goes normal again after the reset, so the sweep reports LeftNormal
    // although all its points were measured.
    QTest::newRow("above the critical current, still normal")
        << 21.0 << 23.0 << BiasSweep::LatchPolicy::Continue << 22.0 << BiasSweep::Result::LeftNormal << true
        << "normal at 22 uA after a reset: still latched";
}

void BiasSweepTest::latchedDetectorIsNeverTheEnd()
{
    QFETCH(double, fromUa);
    QFETCH(double, toUa);
    QFETCH(BiasSweep::LatchPolicy, policy);
    QFETCH(double, returnUa);
    QFETCH(BiasSweep::Result, result);
    QFETCH(bool, reset);
    QFETCH(QString, endState);
    SweepUnit u;
    ZR_LISTEN_OR_SKIP(u.start(), "127.0.0.1");
    BiasSweep sweep(*u.link, sspdAddress, u.clock);
    BiasSweep::Settings s = upTo25();
    s.fromUa = fromUa;
    s.toUa = toUa;
    s.stepUa = 0.5;
    s.samples = 1;
    // No row uses the Reset policy, so the shorts logged can come only from the reset at the end.
    s.onLatch = policy;
    s.returnUa = returnUa;
    QSignalSpy resetting(&sweep, &BiasSweep::resettingAtEnd);
    QVERIFY2(swept(sweep, s) == result, qPrintable(sweep.errorText()));
    // Checked first, because the reset flag and the text mean something only if the end state was
    // read.
    QVERIFY(sweep.endState().known);
    QCOMPARE(sweep.endState().reset, reset);
    QCOMPARE(sweep.endStateText(), endState);
    // The signal comes just before a reset at the end, and not at all when the detector has
    // recovered by itself.
    QCOMPARE(resetting.size(), reset ? 1 : 0);
    // The reset at the end is the short on, then off; the sweep itself reset nothing.
    const std::vector<bool> shorts = reset ? std::vector<bool>{true, false} : std::vector<bool>{};
    QCOMPARE(u.shortWrites, shorts);
    QVERIFY(near(sweep.finalUa(), returnUa));
    // The error text, too, has to tell that the detector was left normal, and at which bias.
    if (result == BiasSweep::Result::LeftNormal)
        QVERIFY2(sweep.errorText().contains(QStringLiteral("still normal at 22 uA")), qPrintable(sweep.errorText()));
}

// Runs on a QCoreApplication: the sockets and timers get their event loop, and no display is
// needed.
QTEST_GUILESS_MAIN(BiasSweepTest)
#include "tst_biassweep.moc"
