#include "MeasureTestSupport.h"

#include "SimSspdModule.h"
#include "measure/BiasSweep.h"
#include "measure/CsvWriter.h"
#include "measure/SweepFile.h"

#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cmath>

using namespace measuretest;

namespace {

constexpr double wireSlackUa = 1e-4;
constexpr quint8 shortCode = 23;
constexpr double criticalUa = double(SimSspdModule::criticalCurrent) * 1e6;
constexpr double normalOhm = double(SimSspdModule::normalResistance);

struct SweepUnit
{
    SimUnit unit;
    std::unique_ptr<UnitLink> link;
    FakeClock clock;
    std::vector<bool> shortWrites;

    bool start()
    {
        if (!unit.start())
            return false;
        QObject::connect(unit.simulator.get(), &zrSimulator::frameReceived, unit.simulator.get(),
                         [this](quint8 address, quint8 command, const QByteArray &data) {
                             if (address == sspdAddress && command == shortCode && data.size() == 1)
                                 shortWrites.push_back(data.at(0) != 0);
                         });
        link = std::make_unique<UnitLink>(QHostAddress(QHostAddress::LocalHost), unit.port);
        return link->open();
    }
};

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

Q_DECLARE_METATYPE(BiasSweep::LatchPolicy)

class BiasSweepTest : public QObject
{
    Q_OBJECT

private slots:
    void setPointsGoThereAndBack();
    void pointsFollowTheModel();
    void latchPolicies_data();
    void latchPolicies();
    void stopKeepsThePointsAndRampsBack();
    void refusedOutsideItsLimits();
    void lateAndLostAnswersMisplaceNothing_data();
    void lateAndLostAnswersMisplaceNothing();
    void sweepFileHasParametersAndOneRowPerPoint();
};

void BiasSweepTest::setPointsGoThereAndBack()
{
    BiasSweep::Settings s;
    s.fromUa = 0.0;
    s.toUa = 1.0;
    s.stepUa = 0.25;
    QCOMPARE(BiasSweep::setPoints(s), (QVector<double>{0, 0.25, 0.5, 0.75, 1.0}));
    s.back = true;
    QCOMPARE(BiasSweep::setPoints(s), (QVector<double>{0, 0.25, 0.5, 0.75, 1.0, 0.75, 0.5, 0.25, 0}));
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
    s.onLatch = BiasSweep::LatchPolicy::Continue;
    s.back = true;
    s.returnUa = 0.0;
    QCOMPARE(sweep.run(s), BiasSweep::Result::Done);
    const QVector<BiasSweep::Point> points = sweep.points();
    QCOMPARE(points.size(), 49);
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
            QVERIFY(std::fabs(p.voltageV - p.setUa * 1e-6 * normalOhm) < 1e-4);
            QCOMPARE(p.counts, 0.0);
        } else {
            QVERIFY(std::fabs(p.voltageV) < 1e-5);
            // The counts' mean within six of its standard deviations of the model.
            const double mean = SimSspdModule::countMean(p.setUa * 1e-6);
            QVERIFY2(std::fabs(p.counts - mean) < 6.0 * std::sqrt(mean / p.readings) + 1.0,
                     qPrintable(QStringLiteral("%1 uA: %2 counts, model %3").arg(p.setUa).arg(p.counts).arg(mean)));
        }
    }
    // Back where it started.
    QVERIFY(std::fabs(u.unit.setPointsUa.back()) < wireSlackUa);
    QCOMPARE(sweep.finalUa(), 0.0);
}

void BiasSweepTest::latchPolicies_data()
{
    QTest::addColumn<BiasSweep::LatchPolicy>("policy");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("pointCount");
    QTest::addColumn<int>("normalPoints");
    QTest::addColumn<int>("resets");
    QTest::newRow("stop") << BiasSweep::LatchPolicy::Stop << int(BiasSweep::Result::StoppedOnLatch) << 22 << 1 << 0;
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
    s.returnUa = 1.0;
    QCOMPARE(int(sweep.run(s)), result);
    const QVector<BiasSweep::Point> points = sweep.points();
    QCOMPARE(points.size(), pointCount);
    QCOMPARE(int(std::count_if(points.cbegin(), points.cend(),
                               [](const BiasSweep::Point &p) { return p.state == DetectorState::State::Normal; })),
             normalPoints);
    QCOMPARE(int(std::count_if(points.cbegin(), points.cend(), [](const BiasSweep::Point &p) { return p.reset; })),
             resets);
    // Each reset is the short on, the wait, the short off.
    QCOMPARE(int(u.shortWrites.size()), 2 * resets);
    for (size_t i = 0; i < u.shortWrites.size(); ++i)
        QCOMPARE(bool(u.shortWrites[i]), i % 2 == 0);
    QCOMPARE(int(std::count(u.clock.waits.cbegin(), u.clock.waits.cend(), s.resetShortMs)) >= resets, true);
    QVERIFY(std::fabs(u.unit.setPointsUa.back() - 1.0) < wireSlackUa);
}

void BiasSweepTest::stopKeepsThePointsAndRampsBack()
{
    SweepUnit u;
    ZR_LISTEN_OR_SKIP(u.start(), "127.0.0.1");
    QVERIFY(u.link->writeCurrent(sspdAddress, 2e-6f) == UnitLink::Outcome::Answered);
    BiasSweep sweep(*u.link, sspdAddress, u.clock);
    connect(&sweep, &BiasSweep::pointMeasured, this, [&sweep](const BiasSweep::Point &p) {
        if (p.index == 5)
            sweep.requestStop();
    });
    QCOMPARE(sweep.run(upTo25()), BiasSweep::Result::Stopped);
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
    QVERIFY(u.link->writeCurrent(sspdAddress, 50e-6f) == UnitLink::Outcome::Answered);
    u.unit.setPointsUa.clear();
    BiasSweep sweep(*u.link, sspdAddress, u.clock);
    BiasSweep::Settings s = upTo25();
    s.limits = {-30.0, 30.0};
    QCOMPARE(sweep.run(s), BiasSweep::Result::Refused); // the present 50 uA
    s.toUa = 40.0;
    QCOMPARE(sweep.run(s), BiasSweep::Result::Refused);
    s.toUa = 25.0;
    s.samples = 0;
    QCOMPARE(sweep.run(s), BiasSweep::Result::Refused);
    QVERIFY(u.unit.setPointsUa.empty());
}

void BiasSweepTest::lateAndLostAnswersMisplaceNothing_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<double>("dropShare");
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
        if (p.index != 2 || delayMs == 0)
            return;
        SimFaults late = lossy;
        late.delayMs = delayMs;
        u.unit.simulator->setFaults(sspdAddress, late);
        QTimer::singleShot(1500, u.unit.simulator.get(), [&u, lossy] { u.unit.simulator->setFaults(sspdAddress, lossy); });
    });
    const BiasSweep::Result result = sweep.run(s);
    QVERIFY2(result == BiasSweep::Result::Done, qPrintable(sweep.errorText()));

    // Every reading of a point carries that point's set current, so a
    // reading taken for the wrong request would move the mean off it.
    const QVector<BiasSweep::Point> points = sweep.points();
    QCOMPARE(points.size(), 7);
    QDateTime previous;
    for (const BiasSweep::Point &p : points) {
        QVERIFY(p.readings >= 1);
        QVERIFY2(std::fabs(p.currentUa - p.setUa) < wireSlackUa,
                 qPrintable(QStringLiteral("point %1: %2 uA set, %3 uA read").arg(p.index).arg(p.setUa).arg(p.currentUa)));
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
    connect(&sweep, &BiasSweep::pointMeasured, this, [&writer](const BiasSweep::Point &p) { writer.row(SweepFile::cells(p)); });
    QCOMPARE(sweep.run(s), BiasSweep::Result::Done);

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList comments = lines.filter(QRegularExpression(QStringLiteral("^#")));
    QVERIFY(comments.contains(QStringLiteral("# step_uA: 1")));
    QVERIFY(comments.contains(QStringLiteral("# on_latch: stop")));
    const QStringList rows = lines.mid(comments.size());
    QCOMPARE(rows.size(), 1 + 4);
    QCOMPARE(rows.at(0), SweepFile::columns().join(QLatin1Char(',')));
    const QStringList last = rows.last().split(QLatin1Char(','));
    QCOMPARE(last.size(), SweepFile::columns().size());
    QVERIFY(last.at(0).endsWith(QLatin1Char('Z')));
    QCOMPARE(last.at(3), QStringLiteral("3"));
    QCOMPARE(last.at(10), QStringLiteral("superconducting"));
}

QTEST_GUILESS_MAIN(BiasSweepTest)
#include "tst_biassweep.moc"
