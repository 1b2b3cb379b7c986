// The workbench through zrtango: the URL parsers, and TangoSource, TangoRamp
// and TangoSweep against a real zrtango serving the simulated unit.

#include "SimSspdModule.h"
#include "SimTempModule.h"
#include "TangoFixture.h"
#include "zrlab/LabReply.h"
#include "zrlab/TangoRamp.h"
#include "zrlab/TangoRecords.h"
#include "zrlab/TangoSource.h"
#include "zrlab/TangoSweep.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace tangotest;

namespace {

// Records carry amperes, while ramps, sweeps and limits work in microamperes.
constexpr double microamperesPerAmpere = 1e6;
// A float's current through zrtango's double in uA and back.
constexpr double currentSlackA = 1e-12;
// The pressure bridge's outputs both sit near half its excitation (the simulator's 2.5 V).
constexpr float bridgeCommonModeV = 2.5f;
// Accepts 2.0 to 3.0 V for each output. The difference of the two alone, near 0 V, would fall
// outside.
constexpr float bridgeSlackV = 0.5f;
// Reads of the module a case makes before it calls the server's reading wrong.
constexpr int readAttempts = 4;
// How much of zrtango's output a failure shows.
constexpr int tailBytes = 2000;

// Reads the source's last stored reading and asks the module nothing. It can lag behind a command,
// so cases that need a new value wait for it with settlesAt() or a QTRY macro.
double currentUa(const TangoSource &source)
{
    return double(source.status(sspdAddress).sspd.current) * microamperesPerAmpere;
}

// Sets the target only; rate and limits keep their defaults unless the caller changes them.
BiasRamp::Settings rampTo(double ua)
{
    BiasRamp::Settings s;
    s.targetUa = ua;
    return s;
}

} // namespace

// One server and one source serve all the cases, as starting them is slow. The cases therefore
// share the module's state, and init() brings it back to rest before each one that uses it.
class TestLabTango : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void parseUrl_data();
    void parseUrl();
    void ofFamily_data();
    void ofFamily();
    void statusWord_data();
    void statusWord();
    void temperatureRecord_data();
    void temperatureRecord();

    void commutatorSettling_data();
    void commutatorSettling();
    void modulesAndReadings();
    void rampEndsAtTarget();
    void rampOutsideLimitsMovesNothing_data();
    void rampOutsideLimitsMovesNothing();
    void switches_data();
    void switches();
    void repliesAndRefusals();
    void commutator();
    void sweepThroughServer();
    void secondWorkbenchSeesRamp();
    void silentModuleGoesStale();
    void lostServerComesBack();

private:
    std::unique_ptr<TangoSource> openSource();
    // Waits for the module's reading to show ua.
    bool settlesAt(const TangoSource &source, double ua);
    bool ramp(TangoSource &source, double ua);

    // Declared before source, so it is destroyed after it: the source never outlives the server it
    // talks to.
    Server server;
    std::unique_ptr<TangoSource> source;
};

// The simulated unit comes up first because zrtango serves it, and the source opens only when the
// server answers. If a check fails here, QtTest runs none of the cases.
void TestLabTango::initTestCase()
{
    QVERIFY(server.startUnit());
    QVERIFY(server.startTango());
    QTRY_VERIFY_WITH_TIMEOUT(server.serving(), serveWaitMs);
    source = openSource();
    QVERIFY(source);
}

// The source goes first, so it closes its connections to a living server and doesn't start
// reconnecting to a dead one.
void TestLabTango::cleanupTestCase()
{
    source.reset();
    server.killTango();
}

// Leaves at once for the cases named here, which only parse or convert values. They are matched by
// function name, so a renamed one may start to wait for the module.
void TestLabTango::init()
{
    if (!source || QByteArray(QTest::currentTestFunction()).startsWith("parse")
        || QByteArray(QTest::currentTestFunction()).startsWith("ofFamily")
        || QByteArray(QTest::currentTestFunction()).endsWith("Record")
        || QByteArray(QTest::currentTestFunction()) == "statusWord")
        return;
    // Each case starts from a still module at 0 uA, not shorted (a case
    // that failed half way leaves nothing to the next).
    QTRY_VERIFY_WITH_TIMEOUT(source->deviceState(sspdAddress) == TangoSource::DeviceState::On, procedureWaitMs);
    // Ramps only when the bias is more than 0.01 uA from zero, so a case that left the module at
    // rest costs the next one nothing.
    if (std::abs(currentUa(*source)) > 0.01)
        QVERIFY(ramp(*source, 0.0));
    if (source->status(sspdAddress).sspd.status & ZR7SDM0V1_Status::shortEnabled) {
        LabReply *off = source->setSwitch(sspdAddress, LabSource::Switch::Short, false);
        // The spy may be attached after setSwitch() has returned because replies finish from the
        // event loop, never inside the call.
        QSignalSpy offDone(off, &LabReply::finished);
        QVERIFY(offDone.wait(readingWaitMs));
        // A finished reply means the write was answered; the stored reading changes only with a
        // later sample, so that is awaited too.
        QTRY_VERIFY_WITH_TIMEOUT(!(source->status(sspdAddress).sspd.status & ZR7SDM0V1_Status::shortEnabled),
                                 readingWaitMs);
    }
}

// Opens a further source on the running server and hands it over only when it is usable. A URL
// that doesn't parse or a wait that runs out gives nullptr, so callers check before using it.
std::unique_ptr<TangoSource> TestLabTango::openSource()
{
    QString error;
    const std::optional<TangoSource::Target> target = TangoSource::parseUrl(server.url(), error);
    if (!target)
        return nullptr;
    auto opened = std::make_unique<TangoSource>(*target);
    opened->open();
    // Being connected isn't enough: the cases read status() straight away, so both modules must
    // have delivered a reading.
    const bool ready = QTest::qWaitFor(
        [&] {
            return opened->isConnected() && opened->status(sspdAddress).haveReading
                   && opened->status(tempAddress).haveReading;
        },
        serveWaitMs);
    return ready ? std::move(opened) : nullptr;
}

// Within 1e-3 uA, that is 1 nA, of the value. Returns false on a timeout instead of failing the
// case, so callers wrap it in QVERIFY.
bool TestLabTango::settlesAt(const TangoSource &s, double ua)
{
    return QTest::qWaitFor([&] { return std::abs(currentUa(s) - ua) < 1e-3; }, readingWaitMs);
}

// Succeeds only if the ramp ends as Done and this source's own reading then shows the target.
// Without the last wait a caller could still read the current from before the end of the ramp.
bool TestLabTango::ramp(TangoSource &s, double ua)
{
    std::unique_ptr<LabRamp> r(s.newRamp(sspdAddress, nullptr));
    // Attached before start(), so an early end such as a refusal is seen as well.
    QSignalSpy finished(r.get(), &LabRamp::finished);
    r->start(rampTo(ua));
    return finished.wait(procedureWaitMs) && r->result() == BiasRamp::Result::Done && settlesAt(s, ua);
}

// A row with an error text must be refused with that text somewhere in the message; its host,
// family and database columns are then not looked at.
void TestLabTango::parseUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("database");
    QTest::addColumn<QString>("error");

    // The #dbase=no fragment is what turns database off; without it the URL means a device looked
    // up in a Tango database.
    QTest::newRow("no database") << "tango://lab-pc:10000/zr/cryo1#dbase=no" << "lab-pc:10000" << "cryo1" << false
                                 << "";
    QTest::newRow("database") << "tango://192.0.2.5:10000/zr/cryo_1" << "192.0.2.5:10000" << "cryo_1" << true << "";
    // Surrounding spaces are dropped, the scheme may be in capitals, and a device name after the
    // family is accepted but not kept.
    QTest::newRow("device and spaces") << "  TANGO://h:20000/zr/a-b/unit#dbase=no " << "h:20000" << "a-b" << false
                                       << "";
    QTest::newRow("trailing slash") << "tango://h:1/zr/f/" << "h:1" << "f" << true << "";
    QTest::newRow("bad scheme") << "http://h:10000/zr/f" << "" << "" << false << "no Tango URL";
    QTest::newRow("no port") << "tango://h/zr/f#dbase=no" << "" << "" << false << "has no port";
    // Together with the next row this marks the limits: 0 and 65536 are refused, while port 1 is
    // accepted in the trailing slash row.
    QTest::newRow("port zero") << "tango://h:0/zr/f" << "" << "" << false << "port must be a number from 1 to 65535";
    QTest::newRow("port too large") << "tango://h:65536/zr/f" << "" << "" << false << "from 1 to 65535";
    QTest::newRow("no host") << "tango://:10000/zr/f" << "" << "" << false << "no host";
    QTest::newRow("other domain") << "tango://h:1/sys/f" << "" << "" << false << "names no zrtango devices";
    QTest::newRow("no family") << "tango://h:1/zr" << "" << "" << false << "no device family";
    QTest::newRow("bad family") << "tango://h:1/zr/cryo.1" << "" << "" << false << "only letters, digits";
    // A fourth part of the path would name an attribute, and the target is a family or one device
    // at most.
    QTest::newRow("too deep") << "tango://h:1/zr/f/sspd3/Current" << "" << "" << false << "only a device";
    QTest::newRow("other fragment") << "tango://h:1/zr/f#x=1" << "" << "" << false << "only #dbase=no";
}

void TestLabTango::parseUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, host);
    QFETCH(QString, family);
    QFETCH(bool, database);
    QFETCH(QString, error);
    // Filled beforehand so that the check below shows a successful parse clearing the error and
    // not just leaving it alone.
    QString why = QStringLiteral("left over");
    const std::optional<TangoSource::Target> target = TangoSource::parseUrl(url, why);
    if (!error.isEmpty()) {
        QVERIFY(!target);
        QVERIFY2(why.contains(error), qPrintable(why));
        return;
    }
    QVERIFY2(target, qPrintable(why));
    QVERIFY(why.isEmpty());
    QCOMPARE(target->tangoHost, host);
    QCOMPARE(target->family, family);
    QCOMPARE(target->database, database);
}

// The host is passed in as an argument, so the rows don't depend on the TANGO_HOST of the machine
// running the test.
void TestLabTango::ofFamily_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("tangoHost");
    QTest::addColumn<QString>("error");

    QTest::newRow("good") << "cryo1" << "db-host:10000" << "";
    QTest::newRow("TANGO_HOST unset") << "cryo1" << "" << "TANGO_HOST is not set: ";
    QTest::newRow("TANGO_HOST without port") << "cryo1" << "db-host" << "has no port";
    QTest::newRow("bad family") << "cryo 1" << "db-host:10000" << "only letters, digits";
    QTest::newRow("empty family") << "" << "db-host:10000" << "no device family";
}

void TestLabTango::ofFamily()
{
    QFETCH(QString, family);
    QFETCH(QString, tangoHost);
    QFETCH(QString, error);
    QString why;
    const std::optional<TangoSource::Target> target = TangoSource::ofFamily(family, tangoHost, why);
    if (!error.isEmpty()) {
        QVERIFY(!target);
        QVERIFY2(why.startsWith(error) || why.contains(error), qPrintable(why));
        return;
    }
    QVERIFY2(target, qPrintable(why));
    QCOMPARE(target->tangoHost, tangoHost);
    QCOMPARE(target->family, family);
    // A target made from a family and TANGO_HOST goes through the database, so the device URL
    // below carries no #dbase=no.
    QVERIFY(target->database);
    QCOMPARE(TangoSource::deviceUrl(*target, QStringLiteral("sspd3")), QStringLiteral("tango://db-host:10000/zr/cryo1/sspd3"));
}

// The status word arrives as a double and is meant for 32 unsigned bits. The largest that fits is
// 4294967295, which a double holds exactly; one more is refused.
void TestLabTango::statusWord_data()
{
    QTest::addColumn<double>("word");
    QTest::addColumn<bool>("valid");

    QTest::newRow("zero") << 0.0 << true;
    QTest::newRow("all 32 bits") << 4294967295.0 << true;
    QTest::newRow("33 bits") << 4294967296.0 << false;
    QTest::newRow("negative") << -1.0 << false;
    // NaN compares false with everything, so a test for "too small or too large" would let it
    // through, and converting it to an integer is undefined.
    QTest::newRow("NaN") << std::nan("") << false;
}

// The call is qualified because this class has members named like functions of TangoRecords, and
// member names are found first.
void TestLabTango::statusWord()
{
    QFETCH(double, word);
    QFETCH(bool, valid);
    QCOMPARE(TangoRecords::validStatusWord(word), valid);
}

// Each row gives what the server delivered and what the record should then hold. The served
// temperature is 4.2 in every row, so 0 K in a result comes from the commutator alone.
void TestLabTango::temperatureRecord_data()
{
    // Commutator, and the pressure bridge's outputs: served (P, N) or not.
    QTest::addColumn<bool>("haveCommutator");
    QTest::addColumn<double>("commutator");
    QTest::addColumn<bool>("haveP");
    QTest::addColumn<bool>("invalidN");
    QTest::addColumn<bool>("off");
    QTest::addColumn<float>("temperature");
    QTest::addColumn<float>("voltageP");
    QTest::addColumn<float>("voltageN");

    // With both outputs valid they are passed on as they are, 2.6 and 2.4 V, and the difference is
    // not used.
    QTest::newRow("measuring, both outputs") << true << 1.0 << true << false << false << 4.2f << 2.6f << 2.4f;
    QTest::newRow("commutator off: 0 K") << true << 0.0 << true << false << true << 0.0f << 2.6f << 2.4f;
    // A server before the outputs: their difference, in mV, as P.
    QTest::newRow("no P: the difference") << true << 1.0 << false << false << false << 4.2f << 0.2f << 0.0f;
    // The served difference of 200 mV becomes 0.2 V as P, and N is zero, so P minus N still gives
    // the right difference.
    QTest::newRow("N invalid: the difference") << true << 1.0 << true << true << false << 4.2f << 0.2f << 0.0f;
    // A commutator not yet read is no commutator off.
    QTest::newRow("commutator unread") << false << 0.0 << true << false << false << 0.0f << 2.6f << 2.4f;
}

void TestLabTango::temperatureRecord()
{
    QFETCH(bool, haveCommutator);
    QFETCH(double, commutator);
    QFETCH(bool, haveP);
    QFETCH(bool, invalidN);
    QFETCH(bool, off);
    QFETCH(float, temperature);
    QFETCH(float, voltageP);
    QFETCH(float, voltageN);
    using namespace TangoRecords;
    // Sized by the module's attribute list, so each attribute's index fits. Entries start as not
    // served until set() marks them.
    QVector<Value> values(int(attributesOf(ModuleKind::Temperature).size()));
    const auto set = [&](int index, double number) {
        values[index].have = true;
        values[index].number = number;
    };
    set(tTemperature, 4.2);
    set(tPressure, 1e-3);
    set(tTempSensorVoltage, 1.1);
    set(tPressDifference, 200.0);
    if (haveCommutator)
        set(tCommutator, commutator);
    if (haveP)
        set(tPressVoltageP, 2.6);
    set(tPressVoltageN, 2.4);
    // N has a number in every row, so only its flag can tell the conversion to fall back to the
    // difference.
    values[tPressVoltageN].invalid = invalidN;

    // Off means read and found off. In the unread row this is false although the record shows 0 K
    // and no commutator, so the two questions have to stay separate.
    QCOMPARE(commutatorOff(values), off);
    // Qualified because the test function has the same name and would hide the conversion.
    const ZR7TDM0V1_Data_t record = TangoRecords::temperatureRecord(values);
    QCOMPARE(record.temperature, temperature);
    // A row expecting 0 K also expects no pressure and no commutator, so both are derived from the
    // temperature column.
    QCOMPARE(record.pressure, temperature == 0.0f ? 0.0f : 1e-3f);
    QCOMPARE(record.commutatorOn, quint8(temperature == 0.0f ? 0 : 1));
    // The sensor's voltage passes through in every row, even with the commutator off.
    QCOMPARE(record.tempSensorVoltage, 1.1f);
    QCOMPARE(record.pressSensorVoltageP, voltageP);
    QCOMPARE(record.pressSensorVoltageN, voltageN);
}

// Settling means that the commutator was read, is valid and on, and that the temperature or the
// pressure is INVALID. One of the two is enough.
void TestLabTango::commutatorSettling_data()
{
    QTest::addColumn<bool>("haveCommutator");
    QTest::addColumn<bool>("invalidCommutator");
    QTest::addColumn<double>("commutator");
    QTest::addColumn<bool>("invalidTemperature");
    QTest::addColumn<bool>("invalidPressure");
    QTest::addColumn<bool>("settling");

    QTest::newRow("on, measuring") << true << false << 1.0 << false << false << false;
    QTest::newRow("on, temperature invalid") << true << false << 1.0 << true << false << true;
    QTest::newRow("on, pressure invalid") << true << false << 1.0 << false << true << true;
    // Without the commutator, invalid numbers are to be expected and nothing is settling.
    QTest::newRow("off") << true << false << 0.0 << true << true << false;
    // A silent module: everything INVALID, the commutator too.
    QTest::newRow("commutator invalid") << true << true << 1.0 << true << true << false;
    QTest::newRow("commutator unread") << false << false << 0.0 << true << true << false;
}

void TestLabTango::commutatorSettling()
{
    QFETCH(bool, haveCommutator);
    QFETCH(bool, invalidCommutator);
    QFETCH(double, commutator);
    QFETCH(bool, invalidTemperature);
    QFETCH(bool, invalidPressure);
    QFETCH(bool, settling);
    using namespace TangoRecords;
    QVector<Value> values(int(attributesOf(ModuleKind::Temperature).size()));
    values[tCommutator].have = haveCommutator;
    values[tCommutator].invalid = invalidCommutator;
    values[tCommutator].number = commutator;
    // Both count as served, so the rows differ only by their invalid flags.
    for (const int index : {int(tTemperature), int(tPressure)})
        values[index].have = true;
    values[tTemperature].invalid = invalidTemperature;
    values[tPressure].invalid = invalidPressure;
    // Qualified for the same reason as in temperatureRecord(): the test function would be found
    // first.
    QCOMPARE(TangoRecords::commutatorSettling(values), settling);
}

// Compares what the source tells about the unit with the simulator itself: the modules, their
// kinds and names, then the records of both modules.
void TestLabTango::modulesAndReadings()
{
    QCOMPARE(source->addresses(), (QVector<quint8>{sspdAddress, tempAddress}));
    QCOMPARE(source->kindOf(sspdAddress), ModuleKind::Sspd);
    QCOMPARE(source->kindOf(tempAddress), ModuleKind::Temperature);
    QCOMPARE(source->settingsKey(sspdAddress), QStringLiteral("zr/%1/sspd3").arg(family));
    // No identifier comes through this source, so the settings key is made from family and device
    // name instead.
    QVERIFY(source->identity(sspdAddress).udidHex.isEmpty());
    QVERIFY(source->identity(sspdAddress).description.contains(QLatin1String("zrtango")));
    QCOMPARE(source->unitText(), QStringLiteral("tango://127.0.0.1:%1/zr/%2").arg(server.tangoPort).arg(family));

    // The bias the simulated module holds, in A in the record.
    auto *sim = static_cast<SimSspdModule *>(server.simulator->module(sspdAddress));
    // Moves the bias off zero first; otherwise a record that was never filled would match the
    // module's 0 A.
    QVERIFY(ramp(*source, 2.0));
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(double(source->status(sspdAddress).sspd.current) - double(sim->current()))
                                 < currentSlackA,
                             readingWaitMs);
    // 2 uA is 2e-6 A, so the unit is checked as well as the agreement of the two sides.
    QVERIFY(std::abs(double(sim->current()) - 2e-6) < currentSlackA);

    QSignalSpy temperatures(source.get(), &LabSource::temperatureSampled);
    QSignalSpy refreshed(source.get(), &LabSource::refreshed);
    QVERIFY(temperatures.wait(readingWaitMs));
    // The signal carries the address, the time and the record, in that order.
    const auto record = temperatures.last().at(2).value<ZR7TDM0V1_Data_t>();
    QCOMPARE(temperatures.last().at(0).value<quint8>(), tempAddress);
    QVERIFY2(std::abs(record.temperature - SimTempModule::nominalTemperature) < 0.5f,
             qPrintable(QString::number(record.temperature)));
    QVERIFY2(std::abs(record.pressure - SimTempModule::nominalPressure) < 50.0f,
             qPrintable(QString::number(record.pressure)));
    QVERIFY(record.commutatorOn != 0);
    // Both of the pressure sensor's voltages, as the direct link's record has them, not just their difference.
    QVERIFY2(std::abs(record.pressSensorVoltageP - bridgeCommonModeV) < bridgeSlackV,
             qPrintable(QString::number(record.pressSensorVoltageP)));
    QVERIFY2(std::abs(record.pressSensorVoltageN - bridgeCommonModeV) < bridgeSlackV,
             qPrintable(QString::number(record.pressSensorVoltageN)));
    QVERIFY(temperatures.last().at(1).toDateTime().isValid());
    const Poller::ModuleStatus status = source->status(tempAddress);
    QVERIFY(!status.stale);
    // Both times run on the source's own clock, so an answer can't lie after now.
    QVERIFY(status.lastAnswerMs >= 0 && status.lastAnswerMs <= source->elapsedMs());
    // Two are asked for to show that refreshing repeats.
    QTRY_VERIFY_WITH_TIMEOUT(refreshed.size() >= 2, readingWaitMs);
    // No record of one module ever goes out as the other's.
    QSignalSpy sspd(source.get(), &LabSource::sspdSampled);
    QVERIFY(sspd.wait(readingWaitMs));
    for (const QList<QVariant> &s : qAsConst(sspd))
        QCOMPARE(s.at(0).value<quint8>(), sspdAddress);
}

// Follows a single ramp by its signals: started with the target, progress up to it, finished once,
// and the module free again afterwards.
void TestLabTango::rampEndsAtTarget()
{
    std::unique_ptr<LabRamp> r(source->newRamp(sspdAddress, nullptr));
    QSignalSpy started(r.get(), &LabRamp::started);
    QSignalSpy progress(r.get(), &LabRamp::progress);
    QSignalSpy finished(r.get(), &LabRamp::finished);
    r->start(rampTo(6.0));
    // True as soon as start() returns, before the event loop has run.
    QVERIFY(r->isRunning());
    QVERIFY(finished.wait(procedureWaitMs));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(r->result(), BiasRamp::Result::Done);
    QVERIFY2(r->errorText().isEmpty(), qPrintable(r->errorText()));
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.first().at(1).toDouble(), 6.0);
    QVERIFY(!progress.isEmpty());
    // Uses the ramp's own measure of agreement, since the value has been through the module's
    // float and back.
    QVERIFY(RampPlan::agrees(progress.last().at(2).toDouble(), 6.0));
    QVERIFY(RampPlan::agrees(r->setUa(), 6.0));
    QVERIFY(RampPlan::agrees(currentUa(*source), 6.0));
    // The hold on the module ends with the ramp, so another procedure may start.
    QVERIFY(source->holderOf(sspdAddress).isEmpty());
}

void TestLabTango::rampOutsideLimitsMovesNothing_data()
{
    QTest::addColumn<double>("targetUa");
    QTest::addColumn<double>("cardHighUa");
    QTest::addColumn<QString>("error");
    // Within the card's limits, outside the server's: the server refuses.
    QTest::newRow("server's soft limit") << softHighUa + 5.0 << 99.0 << "refused by the server: ";
    // Outside the card's own: refused before anything is written.
    QTest::newRow("card's limit") << 8.0 << 5.0 << "";
}

// Counts the server's writes of the current around a refused ramp. The ramp must end as Refused
// with a reason, without ever reporting a start.
void TestLabTango::rampOutsideLimitsMovesNothing()
{
    QFETCH(double, targetUa);
    QFETCH(double, cardHighUa);
    QFETCH(QString, error);
    const int writes = server.currentWrites;
    std::unique_ptr<LabRamp> r(source->newRamp(sspdAddress, nullptr));
    QSignalSpy started(r.get(), &LabRamp::started);
    QSignalSpy finished(r.get(), &LabRamp::finished);
    BiasRamp::Settings settings = rampTo(targetUa);
    // Limits the ramp on the workbench's side. At 99 uA it stays out of the way and leaves the
    // refusal to the server; at 5 uA it stops a target of 8 uA.
    settings.limits.highUa = cardHighUa;
    r->start(settings);
    QVERIFY(finished.wait(procedureWaitMs));
    QCOMPARE(r->result(), BiasRamp::Result::Refused);
    QVERIFY(!r->errorText().isEmpty());
    QVERIFY2(r->errorText().startsWith(error), qPrintable(r->errorText()));
    QVERIFY(started.isEmpty());
    // That nothing is written can only be seen by waiting, so a late write gets a second to turn
    // up.
    QTest::qWait(1000);
    QCOMPARE(server.currentWrites, writes);
    QVERIFY(std::abs(currentUa(*source)) < 0.01);
}

void TestLabTango::switches_data()
{
    QTest::addColumn<LabSource::Switch>("which");
    QTest::addColumn<quint32>("bit");
    QTest::newRow("short") << LabSource::Switch::Short << quint32(ZR7SDM0V1_Status::shortEnabled);
    QTest::newRow("amplifier") << LabSource::Switch::Amplifier << quint32(ZR7SDM0V1_Status::amplifierEnabled);
    QTest::newRow("comparator") << LabSource::Switch::Comparator << quint32(ZR7SDM0V1_Status::comparatorEnabled);
    QTest::newRow("rf key") << LabSource::Switch::RfKey << quint32(ZR7SDM0V1_Status::rfKeyEnabled);
    QTest::newRow("comparator latch") << LabSource::Switch::CmpLatch << quint32(ZR7SDM0V1_Status::cmpLatchEnabled);
    QTest::newRow("counter") << LabSource::Switch::Counter << quint32(ZR7SDM0V1_Status::counterEnabled);
    QTest::newRow("auto reset") << LabSource::Switch::ModuleAutoReset
                                << quint32(ZR7SDM0V1_Status::autoResetEnabled);
}

void TestLabTango::switches()
{
    QFETCH(LabSource::Switch, which);
    QFETCH(quint32, bit);
    QVERIFY(source->hasSwitch(which));
    QVERIFY(source->whyNot(which).isEmpty());
    auto *sim = static_cast<SimSspdModule *>(server.simulator->module(sspdAddress));
    // Taken from the simulated module and not from the source, so a wrong reading can't set the
    // expectation.
    const bool before = (sim->status() & bit) != 0;
    // Switched over and back: the module holds each, and the readings' status word shows it.
    for (const bool on : {!before, before}) {
        // A new spy for each pass, so only samples that came after this write can satisfy the
        // check. The second pass puts the switch back as it was, which init() would do for the
        // short only.
        QSignalSpy sampled(source.get(), &LabSource::sspdSampled);
        LabReply *reply = source->setSwitch(sspdAddress, which, on);
        QSignalSpy done(reply, &LabReply::finished);
        QVERIFY(done.wait(readingWaitMs));
        QVERIFY2(reply->isOk(), qPrintable(reply->errorText()));
        // Three steps follow one another: the reply, the module's own state, and the sample that
        // shows it. Each may come later than the one before.
        QTRY_VERIFY_WITH_TIMEOUT(((sim->status() & bit) != 0) == on, readingWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!sampled.isEmpty()
                                     && ((sampled.last().at(2).value<ZR7SDM0V1_Data_t>().status & bit) != 0) == on,
                                 readingWaitMs);
        QCOMPARE((source->status(sspdAddress).sspd.status & bit) != 0, on);
    }
}

// Checks how replies end: a write that works, a read with its record, a command for the wrong kind
// of module and a value the server refuses.
void TestLabTango::repliesAndRefusals()
{
    // A read now carries the switch just written.
    LabReply *on = source->setSwitch(sspdAddress, LabSource::Switch::Short, true);
    QSignalSpy onDone(on, &LabReply::finished);
    QVERIFY(onDone.wait(readingWaitMs));
    QVERIFY2(on->isOk(), qPrintable(on->errorText()));
    QTRY_VERIFY_WITH_TIMEOUT(source->status(sspdAddress).sspd.status & ZR7SDM0V1_Status::shortEnabled,
                             readingWaitMs);
    // The server's reading of the module, asked of the device (not of
    // Tango's polling buffer); on a loaded machine its next poll may be
    // the first to carry the switch.
    bool readShowsShort = false;
    // Up to four reads, one polling interval apart. A read that succeeds but still shows the old
    // switch is tried again, while a failed read ends the case at once.
    for (int attempt = 0; attempt < readAttempts && !readShowsShort; ++attempt) {
        LabReply *read = source->readSspd(sspdAddress);
        QSignalSpy readDone(read, &LabReply::finished);
        QVERIFY(readDone.wait(readingWaitMs));
        QVERIFY2(read->isOk(), qPrintable(read->errorText()));
        QVERIFY(read->sspdRecord());
        readShowsShort = read->sspdRecord()->status & ZR7SDM0V1_Status::shortEnabled;
        if (!readShowsShort)
            QTest::qWait(Poller::defaultIntervalMs);
    }
    QVERIFY(readShowsShort);
    LabReply *off = source->setSwitch(sspdAddress, LabSource::Switch::Short, false);
    QSignalSpy offDone(off, &LabReply::finished);
    QVERIFY(offDone.wait(readingWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(!(source->status(sspdAddress).sspd.status & ZR7SDM0V1_Status::shortEnabled),
                             readingWaitMs);

    // A switch of a module that is none: refused here, from the event loop.
    LabReply *wrong = source->setSwitch(tempAddress, LabSource::Switch::RfKey, true);
    QSignalSpy wrongDone(wrong, &LabReply::finished);
    // Even a refusal that needs no server must not finish inside the call, or a caller connecting
    // to finished() afterwards would miss it.
    QVERIFY(!wrong->isFinished());
    QVERIFY(wrongDone.wait(readingWaitMs));
    QVERIFY(!wrong->isOk());
    // A level outside the module's range: the server's refusal, as the card shows it.
    LabReply *level = source->setCmpLevel(sspdAddress, 7.0);
    QSignalSpy levelDone(level, &LabReply::finished);
    QVERIFY(levelDone.wait(readingWaitMs));
    QVERIFY(!level->isOk());
    QVERIFY2(level->errorText().startsWith(QLatin1String("refused by the server: ")), qPrintable(level->errorText()));
}

void TestLabTango::commutator()
{
    auto *sim = static_cast<SimTempModule *>(server.simulator->module(tempAddress));
    // The loop below switches off first and then on, so it needs a commutator that is on, and it
    // leaves it that way.
    QVERIFY(sim->commutatorOn());
    // Switched on, the server calls the settling sensor's numbers INVALID
    // for a while: no reading, and no silence of the module either.
    QSignalSpy staleness(source.get(), &LabSource::staleChanged);
    // Off and on again as the temperature card switches it: the module follows, and so do the records.
    for (const bool on : {false, true}) {
        // Made before the switch is sent, so that no sample caused by it is missed.
        QSignalSpy sampled(source.get(), &LabSource::temperatureSampled);
        LabReply *reply = source->setCommutator(tempAddress, on);
        QSignalSpy done(reply, &LabReply::finished);
        QVERIFY(done.wait(readingWaitMs));
        QVERIFY2(reply->isOk(), qPrintable(reply->errorText()));
        QTRY_COMPARE_WITH_TIMEOUT(sim->commutatorOn(), on, readingWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!sampled.isEmpty()
                                     && (sampled.last().at(2).value<ZR7TDM0V1_Data_t>().commutatorOn != 0) == on,
                                 readingWaitMs);
        QVERIFY(!source->isStale(tempAddress));
    }
    // The check in the loop sees single moments only; the spy also catches a module that went
    // stale for a short while between them.
    for (const QList<QVariant> &change : qAsConst(staleness))
        QVERIFY(change.at(0).value<quint8>() != tempAddress);
    // The SSPD module has no commutator, so the command has to fail.
    LabReply *wrong = source->setCommutator(sspdAddress, true);
    QSignalSpy wrongDone(wrong, &LabReply::finished);
    QVERIFY(wrongDone.wait(readingWaitMs));
    QVERIFY(!wrong->isOk());
}

// Runs a sweep of three points, 5, 10 and 15 uA, on the server and checks each point as it arrived
// through pointMeasured(). All of them stay superconducting.
void TestLabTango::sweepThroughServer()
{
    std::unique_ptr<LabSweep> sweep(source->newSweep(sspdAddress, nullptr));
    QVector<BiasSweep::Point> points;
    connect(sweep.get(), &LabSweep::pointMeasured, this, [&points](const BiasSweep::Point &p) { points << p; });
    QSignalSpy progress(sweep.get(), &LabSweep::progress);
    QSignalSpy finished(sweep.get(), &LabSweep::finished);
    BiasSweep::Settings settings;
    settings.fromUa = 5.0;
    settings.toUa = 15.0;
    settings.stepUa = 5.0;
    settings.settleMs = 20;
    settings.samples = 2;
    settings.sampleIntervalMs = 0;
    sweep->start(settings);
    QVERIFY(finished.wait(procedureWaitMs));
    // Asks for exactly one end, after which the result and the points are final.
    QCOMPARE(finished.size(), 1);
    QVERIFY2(sweep->result() == BiasSweep::Result::Done, qPrintable(sweep->errorText()));
    QCOMPARE(points.size(), 3);
    const double expected[] = {5.0, 10.0, 15.0};
    for (int i = 0; i < points.size(); ++i) {
        const BiasSweep::Point &p = points.at(i);
        QCOMPARE(p.index, i);
        QCOMPARE(p.setUa, expected[i]);
        // The module's mean reading of the current, from the server's spectrum of them.
        QVERIFY2(std::abs(p.currentUa - expected[i]) < 1e-3, qPrintable(QString::number(p.currentUa)));
        QVERIFY(!p.backward);
        QCOMPARE(p.state, DetectorState::State::Superconducting);
    }
    // The simulated detector counts far more on its plateau than in the dark.
    QVERIFY(sweep->points().last().counts > 10 * sweep->points().first().counts + 10);
    // Progress has to end at the full count, 3 of 3.
    QCOMPARE(progress.last().at(0).toInt(), 3);
    QCOMPARE(progress.last().at(1).toInt(), 3);
    // init() left the bias at 0 uA; the sweep remembers that as its start and goes back to it.
    QCOMPARE(sweep->startUa(), 0.0);
    QVERIFY(settlesAt(*source, 0.0));

    // What zrtango cannot be told is refused here, with nothing sent.
    std::unique_ptr<LabSweep> odd(source->newSweep(sspdAddress, nullptr));
    QSignalSpy oddFinished(odd.get(), &LabSweep::finished);
    // Everything else stays as in the sweep that just succeeded, so this field alone explains the
    // refusal.
    settings.resetShortMs = 50;
    odd->start(settings);
    QVERIFY(oddFinished.wait(readingWaitMs));
    QCOMPARE(odd->result(), BiasSweep::Result::Refused);
    QVERIFY(odd->errorText().contains(QLatin1String("short")));
}

// Opens a second source beside the shared one and ramps through the first. While the ramp runs
// both must name a holder, and afterwards the second must see the module free.
void TestLabTango::secondWorkbenchSeesRamp()
{
    std::unique_ptr<TangoSource> other = openSource();
    QVERIFY(other);
    QSignalSpy holders(other.get(), &LabSource::holdersChanged);
    std::unique_ptr<LabRamp> r(source->newRamp(sspdAddress, nullptr));
    QSignalSpy finished(r.get(), &LabRamp::finished);
    // Slow enough to be seen running: 12 uA at the server's rate.
    r->start(rampTo(12.0));
    // Each source has its own subscriptions, so either may see the ramp's MOVING first.
    QTRY_VERIFY_WITH_TIMEOUT((!other->holderOf(sspdAddress).isEmpty() && !source->holderOf(sspdAddress, this).isEmpty())
                                 || finished.size() > 0,
                             procedureWaitMs);
    // The wait above also ends when the ramp does, so it doesn't run to its timeout. This line
    // then tells a ramp that was too quick from one seen by both.
    QVERIFY2(finished.isEmpty(), "the ramp ended before both workbenches saw it");
    // zrtango names the client: this process, whichever workbench of it.
    QVERIFY2(other->holderOf(sspdAddress).contains(QString::number(QCoreApplication::applicationPid())),
             qPrintable(other->holderOf(sspdAddress)));
    QVERIFY(!holders.isEmpty());
    // Asked on behalf of the ramp itself, the module has no other holder, so a procedure isn't
    // blocked by its own hold. Asked for some other object, as above, the ramp counts.
    QVERIFY(source->holderOf(sspdAddress, r.get()).isEmpty());
    QVERIFY(finished.wait(procedureWaitMs));
    QCOMPARE(r->result(), BiasRamp::Result::Done);
    // The second source sees the result in its own readings. The bias stays at 12 uA here, and
    // init() takes it down before the next case.
    QVERIFY(settlesAt(*other, 12.0));
    QTRY_VERIFY_WITH_TIMEOUT(other->holderOf(sspdAddress).isEmpty(), readingWaitMs);
}

// Silences one module while the unit and zrtango keep running. Only that module may go stale, and
// it must recover by itself when it answers again.
void TestLabTango::silentModuleGoesStale()
{
    QSignalSpy stale(source.get(), &LabSource::staleChanged);
    SimFaults silent;
    silent.silent = true;
    server.simulator->setFaults(sspdAddress, silent);
    // Counts the frames sent to the silent module; a failure message then shows whether it was
    // still being polled.
    int asked = 0;
    QObject counting; // ends the count with this case, however it ends
    connect(server.simulator.get(), &zrSimulator::frameReceived, &counting, [&asked](quint8 address) {
        if (address == sspdAddress)
            ++asked;
    });
    // On a failure: what the source last knew, what the unit was asked, and what zrtango said.
    const auto seen = [this, &asked] {
        return QStringLiteral("device state %1, last answer %2 ms ago; module asked %3 times since (silent: %4); "
                              "zrtango said:\n%5")
            .arg(int(source->deviceState(sspdAddress)))
            .arg(source->elapsedMs() - source->status(sspdAddress).lastAnswerMs)
            .arg(asked)
            .arg(server.simulator->faults().forModule(sspdAddress).silent)
            .arg(QString::fromUtf8(server.output.right(tailBytes)));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(source->isStale(sspdAddress), qPrintable(seen()), procedureWaitMs);
    QVERIFY(!source->isStale(tempAddress));
    QCOMPARE(stale.first().at(0).value<quint8>(), sspdAddress);
    QCOMPARE(stale.first().at(1).toBool(), true);
    // Taken while the module is silent, so a later time can only come from a new answer.
    const qint64 last = source->status(sspdAddress).lastAnswerMs;

    QSignalSpy sampled(source.get(), &LabSource::sspdSampled);
    // Default faults take the silence away again.
    server.simulator->setFaults(sspdAddress, SimFaults());
    QTRY_VERIFY2_WITH_TIMEOUT(!source->isStale(sspdAddress), qPrintable(seen()), procedureWaitMs);
    QVERIFY(!sampled.isEmpty());
    QVERIFY(source->status(sspdAddress).lastAnswerMs > last);
}

// Kills the server under the shared source and starts it again. The source must find it without a
// new open() and end with fresh readings of both modules.
void TestLabTango::lostServerComesBack()
{
    QSignalSpy states(source.get(), &LabSource::stateChanged);
    server.killTango();
    // Either state will do: the source may be waiting for its next try or be in the middle of one.
    QTRY_VERIFY_WITH_TIMEOUT(source->state() == LabSource::State::Lost
                                 || source->state() == LabSource::State::Reconnecting,
                             procedureWaitMs);
    QVERIFY(!source->errorText().isEmpty());
    QVERIFY(source->isStale(sspdAddress));
    QVERIFY(source->isStale(tempAddress));
    // The delay before the next try has to stay between the source's own shortest and longest.
    QVERIFY(source->retryDelayMs() >= TangoSource::firstRetryMs && source->retryDelayMs() <= TangoSource::maxRetryMs);
    // A command meanwhile fails, from the event loop.
    LabReply *read = source->readSspd(sspdAddress);
    QSignalSpy readDone(read, &LabReply::finished);
    QVERIFY(readDone.wait(readingWaitMs));
    QVERIFY(!read->isOk());

    QVERIFY(server.startTango());
    // Waits for the server first, so the time allowed for reconnecting isn't spent on its start.
    QTRY_VERIFY_WITH_TIMEOUT(server.serving(), serveWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(source->isConnected(), serveWaitMs);
    // A connection alone doesn't make old readings good; both modules must have answered since.
    QTRY_VERIFY_WITH_TIMEOUT(!source->isStale(sspdAddress) && !source->isStale(tempAddress), serveWaitMs);
    QVERIFY(source->errorText().isEmpty());
}

// Supplies main(); the moc file is included below because the test class is declared in this
// source file.
QTEST_MAIN(TestLabTango)
#include "tst_labtango.moc"
