/*
 * Runs the two module drivers against a simulated control unit over a loopback TCP connection. A
 * Unit joins the simulator, one transport and both drivers; requests from either driver share that
 * transport, and the module address decides which driver takes an answer. The tests read the
 * quantities one by one and as whole records and compare the two, or write a value, wait for the
 * answer and read it back. Each test starts its own Unit, so settings changed by one do not reach
 * another.
 */
#include "DriverTestSupport.h"

#include "drivers/cZr7SdM0Driver.h"
#include "drivers/cZr7TdM0Driver.h"
#include "transport/zrTcpSocketIOInterface.h"
#include "zrSimulator.h"

#include <QtTest>

#include <cstring>

using namespace drivertest;

namespace {

constexpr quint8 sspdAddress = 3;
// Has to differ from sspdAddress, since both drivers see the frames of the same transport.
constexpr quint8 tempAddress = 4;

// Bits of the SSPD status word the panel relies on.
constexpr quint32 shortBit = 0x02;
constexpr quint32 amplifierBit = 0x04;

// Plausible readings of a temperature module at its working point.
constexpr float lowestTemperature = 1.0f;   // K
constexpr float highestTemperature = 10.0f; // K
constexpr float lowestPressure = 900.0f;    // mbar
constexpr float highestPressure = 1100.0f;  // mbar

// Both drivers on one transport, talking to a simulated control unit on loopback.
struct Unit
{
    // The drivers are declared after the transport, so they are destroyed before it.
    zrSimulator simulator;
    zrTcpSocketIOInterface transport;
    cZr7SdM0Driver sspd;
    cZr7TdM0Driver temp;

    // The modules are added before the simulator listens, and the transport gets its address and
    // port before a driver is bound, because binding starts a connection attempt.
    bool start()
    {
        if (!simulator.addModule(sspdAddress, QStringLiteral("ZR7SDM0V1"))
            || !simulator.addModule(tempAddress, QStringLiteral("ZR7TDM0V1")))
            return false;
        // Port 0 lets the system pick a free port, so test runs do not collide. The number can be
        // read from the simulator once it listens.
        if (!simulator.listen(QHostAddress(QHostAddress::LocalHost), 0))
            return false;
        transport.setAddress(QHostAddress(QHostAddress::LocalHost));
        transport.setPort(simulator.serverPort());
        sspd.setDevAddress(sspdAddress);
        sspd.setIOInterface(&transport);
        temp.setDevAddress(tempAddress);
        temp.setIOInterface(&transport);
        return true;
    }
};

// Reads a holder and fails the test when the module does not answer.
#define READ(holder)                                                                               \
    [&] {                                                                                          \
        bool ok = false;                                                                           \
        const auto value = (holder)->readSync(&ok);                                                \
        if (!ok)                                                                                   \
            qWarning("no answer to code %d", int((holder)->code()));                               \
        answered = answered && ok;                                                                 \
        return value;                                                                              \
    }()

} // namespace

// The READ macro needs a local bool named answered in the calling test. It clears that flag on a
// missing answer and carries on, so one run reports each code that stayed silent.
class tst_SimulatorDrivers : public QObject
{
    Q_OBJECT

private slots:
    void identities()
    {
        Unit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");

        QVERIFY(unit.sspd.getDeviceInfo());
        QVERIFY(unit.temp.getDeviceInfo());

        QVERIFY(unit.sspd.getDeviceType()->value().contains(QLatin1String("ZR7SD")));
        QVERIFY(unit.temp.getDeviceType()->value().contains(QLatin1String("ZR7TD")));
        QVERIFY(!unit.sspd.getFirmwareVersion()->value().isEmpty());
        QVERIFY(!unit.temp.getDeviceDescription()->value().isEmpty());
        // Different identifiers show that each driver stored the answer of its own module,
        // although both use one connection.
        QVERIFY(bytesOf(unit.sspd.getUDID()->value()) != bytesOf(unit.temp.getUDID()->value()));
    }

    void sspdReadsEveryQuantity()
    {
        Unit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        cZr7SdM0Driver &d = unit.sspd;
        // Must start as true: READ can only turn it to false, so one missing answer is enough to
        // fail the check after the reads.
        bool answered = true;

        const ZR7SDM0V1_Data_t data = READ(d.deviceData());
        const float current = READ(d.current());
        // Voltage and counts are read just to see that they are answered; their values are not
        // compared.
        READ(d.voltage());
        READ(d.counts());
        const quint32 status = READ(d.deviceStatus());
        const ZR7SDM0V1_Param_t params = READ(d.deviceParams());
        const float level = READ(d.cmpReferenceLevel());
        const float timeConst = READ(d.timeConst());
        const float threshold = READ(d.autoResetThreshold());
        const float timeOut = READ(d.autoResetTimeOut());
        const qint32 alarms = READ(d.autoResetAlarmsCounts());
        const ZR7SDM0V1_EEPROM_Const_t eeprom = READ(d.eepromConst());
        const CoeffPair_t currentAdc = READ(d.currentAdcCoeff());
        const CoeffPair_t voltageAdc = READ(d.voltageAdcCoeff());
        const CoeffPair_t currentDac = READ(d.currentDacCoeff());
        const CoeffPair_t cmpReference = READ(d.cmpReferenceCoeff());
        QVERIFY(answered);

        // Nothing changed the module between the reads: the single readings
        // of stored values agree with the records.
        QCOMPARE(current, data.current);
        QCOMPARE(status, data.status);
        QCOMPARE(level, params.cmpReferenceLevel);
        QCOMPARE(timeConst, params.timeConst);
        QCOMPARE(threshold, params.autoResetThreshold);
        QCOMPARE(timeOut, params.autoResetTimeOut);
        QCOMPARE(alarms, params.autoResetAlarmsCounts);
        // Coefficient pairs are compared by their bytes, which is exact, while QCOMPARE on floats
        // accepts a tiny relative difference.
        QCOMPARE(bytesOf(currentAdc), bytesOf(eeprom.currentAdcCoeff));
        QCOMPARE(bytesOf(voltageAdc), bytesOf(eeprom.voltageAdcCoeff));
        QCOMPARE(bytesOf(currentDac), bytesOf(eeprom.currentDacCoeff));
        QCOMPARE(bytesOf(cmpReference), bytesOf(eeprom.cmpReferenceCoeff));
        // The comparisons above would also hold if both sides were zero. This check and the next
        // make sure that real values came across.
        QVERIFY(timeConst > 0.0f);
        QVERIFY(eeprom.currentAdcCoeff.value[0] != 0.0f);
        // The temperature driver on the same transport took none of these answers.
        const ZR7TDM0V1_Data_t untouched{};
        QCOMPARE(bytesOf(unit.temp.deviceData()->value()), bytesOf(untouched));
    }

    // Each write is followed by a wait and then by a read, because writing alone does not prove
    // that the module stored the value. The value is looked up in the record too, not just in its
    // own holder.
    void sspdWritesReadBack()
    {
        Unit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        cZr7SdM0Driver &d = unit.sspd;

        d.current()->writeRequest(5e-6f);
        QVERIFY(d.waitingAnswer());
        bool ok = false;
        QCOMPARE(d.current()->readSync(&ok), 5e-6f);
        QVERIFY(ok);
        // readSync sets the flag on each call, also to false, so one variable serves all the reads
        // here.
        QCOMPARE(d.deviceData()->readSync(&ok).current, 5e-6f);
        QVERIFY(ok);

        d.cmpReferenceLevel()->writeRequest(1.25f);
        QVERIFY(d.waitingAnswer());
        QCOMPARE(d.deviceParams()->readSync(&ok).cmpReferenceLevel, 1.25f);
        QVERIFY(ok);
        // The level's own holder is not read in this test, yet it must show 1.25 once the write is
        // answered and the record has been read.
        QCOMPARE(d.cmpReferenceLevel()->value(), 1.25f);

        const CoeffPair_t pair{{0.5f, -0.25f}};
        d.currentDacCoeff()->writeRequest(pair);
        QVERIFY(d.waitingAnswer());
        QCOMPARE(bytesOf(d.eepromConst()->readSync(&ok).currentDacCoeff), bytesOf(pair));
        QVERIFY(ok);
    }

    void sspdSwitchesShowInStatus_data()
    {
        QTest::addColumn<bool>("amplifier");
        QTest::addColumn<quint32>("bit");
        QTest::newRow("short") << false << shortBit;
        QTest::newRow("amplifier") << true << amplifierBit;
    }

    void sspdSwitchesShowInStatus()
    {
        QFETCH(bool, amplifier);
        QFETCH(quint32, bit);
        Unit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        cZr7SdM0Driver &d = unit.sspd;

        // Going on, off and on again makes the test independent of the state the module starts in:
        // at least two of the three steps have to change the bit.
        for (const bool on : {true, false, true}) {
            if (amplifier)
                d.setAmpEnable(on);
            else
                d.setShortEnable(on);
            QVERIFY(d.waitingAnswer());
            bool ok = false;
            const quint32 status = d.deviceStatus()->readSync(&ok);
            QVERIFY(ok);
            QCOMPARE((status & bit) != 0, on);
            // No request for the record is sent here, so its status has to keep up with the single
            // reading.
            QCOMPARE(d.deviceData()->value().status, status);
        }
    }

    void tempReadsEveryQuantity()
    {
        Unit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        cZr7TdM0Driver &d = unit.temp;
        // Switched on before the reads, so that both the single reading and the field in the
        // record have a known value to show. The call waits for the answer itself.
        QVERIFY(d.commutatorTurnOn(true));
        bool answered = true;

        const ZR7TDM0V1_Data_t data = READ(d.deviceData());
        const float temperature = READ(d.temperature());
        const float pressure = READ(d.pressure());
        const float sensorCurrent = READ(d.tempSensorCurrent());
        READ(d.tempSensorVoltage());
        READ(d.pressSensorVoltageP());
        READ(d.pressSensorVoltageN());
        const bool commutator = READ(d.commutatorOn());
        const ZR7TDM0V1_EEPROM_Const_t eeprom = READ(d.eepromConst());
        // The pairs must stand in the order of the fields in the EEPROM record, because the array
        // is compared with that record as one block of bytes below. A braced list is evaluated
        // from left to right, so the requests also go out in this order.
        const CoeffPair_t pairs[] = {
            READ(d.tempSensorCurrentAdcCoeff()), READ(d.tempSensorCurrentDacCoeff()),
            READ(d.tempSensorVoltageCoeff()),    READ(d.pressSensorVoltagePCoeff()),
            READ(d.pressSensorVoltageNCoeff()),  READ(d.pressSensorCoeff()),
        };
        QVERIFY(answered);

        QVERIFY(commutator);
        QCOMPARE(int(data.commutatorOn), 1);
        // Temperature and pressure are checked against ranges, in the record and as single
        // readings, so the test does not depend on two successive readings being equal.
        QVERIFY(data.temperature > lowestTemperature && data.temperature < highestTemperature);
        QVERIFY(temperature > lowestTemperature && temperature < highestTemperature);
        QVERIFY(data.pressure > lowestPressure && data.pressure < highestPressure);
        QVERIFY(pressure > lowestPressure && pressure < highestPressure);
        QVERIFY(data.pressSensorVoltageP > data.pressSensorVoltageN);
        QCOMPARE(sensorCurrent, data.tempSensorCurrent);
        // Besides the values, this checks that the record holds the six pairs and nothing else,
        // since a difference in size would fail as well.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(pairs), sizeof pairs), bytesOf(eeprom));
    }

    void tempCommutatorFollowsSwitch()
    {
        Unit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        cZr7TdM0Driver &d = unit.temp;

        // Both states are tried, so a reading stuck at either value fails one of the two rounds.
        for (const bool on : {true, false}) {
            QVERIFY(d.commutatorTurnOn(on));
            bool ok = false;
            QCOMPARE(d.commutatorOn()->readSync(&ok), on);
            QVERIFY(ok);
            QCOMPARE(d.deviceData()->readSync(&ok).commutatorOn != 0, on);
            QVERIFY(ok);
            // Checked again after the record was read: that answer must leave the single holder in
            // agreement with the switch.
            QCOMPARE(d.commutatorOn()->value(), on);
        }
    }

    void tempTableRoundTrip()
    {
        Unit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        cZr7TdM0Driver &d = unit.temp;
        constexpr int tableSize = cZr7TdM0Driver::tempTableSize;

        // A real array, not a pointer, so sizeof written below is the size of the whole table in
        // bytes.
        ZR7TDM0V1_TempTableEntry_t written[tableSize];
        // Each entry gets its own values, so entries that were swapped or shifted on the way are
        // noticed: the first is 0.001 and 1.5, the second 0.002 and 4.5.
        for (int i = 0; i < tableSize; ++i)
            written[i] = {{0.001f * (i + 1), 1.5f + 3.0f * i}};
        // Fills the driver's own table in place. sendTempTable takes no argument and sends what is
        // stored there.
        std::memcpy(d.tempTable(), written, sizeof written);

        QVERIFY(d.sendTempTable());
        // Clears the local copy, otherwise the final comparison would succeed even if
        // receiveTempTable stored nothing.
        std::memset(d.tempTable(), 0, sizeof written);
        QVERIFY(d.receiveTempTable());

        // Compares bit for bit, so the floats must survive the way to the module and back without
        // rounding.
        QVERIFY(std::memcmp(d.tempTable(), written, sizeof written) == 0);
    }
};

// An application without a GUI is enough, but one is needed, because the simulator and the
// transport work through Qt's event loop.
QTEST_GUILESS_MAIN(tst_SimulatorDrivers)
#include "tst_simulatordrivers.moc"
