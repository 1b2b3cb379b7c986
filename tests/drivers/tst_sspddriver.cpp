/*
 * Checks how cZr7SdM0Driver turns answer frames into held values and signals, and setter calls
 * into command frames. A row of answers_data() describes one frame together with the return value,
 * the signal and the three records expected after it; answers() seeds a new driver, attaches
 * spies, delivers the frame and compares. freshHolders() looks at a driver that has received
 * nothing, and switchFrames() reads what the six switch setters put on a ScriptedInterface. The
 * Signal enum ties the expected signal of a row to the spy array in answers(), so the two must
 * change together.
 */
#include "DriverTestSupport.h"

#include "drivers/cZr7SdM0Driver.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <iterator>
#include <map>

using namespace drivertest;

namespace {

// The address given to the driver under test. A frame from otherAddress has to be refused with
// nothing stored, even when its code and length are right.
constexpr quint8 moduleAddress = 0x05;
constexpr quint8 otherAddress = 0x06;
// The row builder for the switches adds the slot number to this, so slots 0 to 5 cover the codes
// 23 to 28.
constexpr int firstSwitchCode = 23;

using Data = ZR7SDM0V1_Data_t;
using Params = ZR7SDM0V1_Param_t;
using Eeprom = ZR7SDM0V1_EEPROM_Const_t;

// The signals of the driver, in the order of the spies below.
enum Signal { noSignal = -1, dataUpdated, paramsUpdated, eepromUpdated, valueSetted, paramsSetted, eepromSetted };

// Records the driver holds before each decoding case: every field distinct
// and not zero, so that a field overwritten by mistake shows.
Data seedData()
{
    // Three floats and a 32-bit status make 16 bytes, which is why the rows below try 12 and 17
    // bytes as wrong lengths.
    return {1e-6f, 0.002f, 5.0f, 0x16};
}

Params seedParams()
{
    // Four floats and a signed integer make 20 bytes, so the row with 19 bytes is one byte short.
    return {0.25f, 3.0f, 0.5f, 10.0f, 7};
}

Eeprom seedEeprom()
{
    // Four pairs of floats make 32 bytes. The values 1 to 8 tell both the pair and the place
    // within it, so a swap of either kind shows.
    return {{{1.0f, 2.0f}}, {{3.0f, 4.0f}}, {{5.0f, 6.0f}}, {{7.0f, 8.0f}}};
}

CoeffPair_t pair(float a, float b)
{
    return {{a, b}};
}

} // namespace

// The private slots are the tests. Qt Test runs a slot once for every row of the _data() slot of
// the same name, and runs initTestCase() before them.
class tst_SspdDriver : public QObject
{
    Q_OBJECT

private:
    // The single-quantity holders agree with the records they belong to.
    static void verifyConsistent(const cZr7SdM0Driver &driver)
    {
        // The records serve as the reference. QCOMPARE compares floats with a small tolerance,
        // while the pairs further down are compared as raw bytes and so exactly. A failing
        // QCOMPARE returns from this helper but not from its caller, so the call belongs at the
        // end of a test.
        const Data d = driver.deviceData()->value();
        QCOMPARE(driver.current()->value(), d.current);
        QCOMPARE(driver.voltage()->value(), d.voltage);
        QCOMPARE(driver.counts()->value(), d.counts);
        QCOMPARE(driver.deviceStatus()->value(), d.status);
        const Params p = driver.deviceParams()->value();
        QCOMPARE(driver.cmpReferenceLevel()->value(), p.cmpReferenceLevel);
        QCOMPARE(driver.timeConst()->value(), p.timeConst);
        QCOMPARE(driver.autoResetThreshold()->value(), p.autoResetThreshold);
        QCOMPARE(driver.autoResetTimeOut()->value(), p.autoResetTimeOut);
        QCOMPARE(driver.autoResetAlarmsCounts()->value(), p.autoResetAlarmsCounts);
        const Eeprom e = driver.eepromConst()->value();
        QCOMPARE(bytesOf(driver.currentAdcCoeff()->value()), bytesOf(e.currentAdcCoeff));
        QCOMPARE(bytesOf(driver.voltageAdcCoeff()->value()), bytesOf(e.voltageAdcCoeff));
        QCOMPARE(bytesOf(driver.currentDacCoeff()->value()), bytesOf(e.currentDacCoeff));
        QCOMPARE(bytesOf(driver.cmpReferenceCoeff()->value()), bytesOf(e.cmpReferenceCoeff));
    }

private slots:
    void initTestCase()
    {
        // QSignalSpy keeps signal arguments as QVariant, so the record types must be known to the
        // meta type system before a spy records them.
        qRegisterMetaType<ZR7SDM0V1_Data_t>();
        qRegisterMetaType<ZR7SDM0V1_Param_t>();
        qRegisterMetaType<ZR7SDM0V1_EEPROM_Const_t>();
    }

    void freshHolders_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<int>("code");
        // Codes left out here, such as 18, 22 and 30, are write confirmations or switches and are
        // covered by answers_data(). A confirmation is the reading code plus one, for example 33
        // for reading the time constant and 34 for having written it.
        const std::pair<const char *, int> holders[] = {
            {"deviceData", 16},         {"current", 17},
            {"voltage", 19},            {"counts", 20},
            {"deviceStatus", 21},       {"deviceParams", 29},
            {"cmpReferenceLevel", 31},  {"timeConst", 33},
            {"autoResetThreshold", 35}, {"autoResetTimeOut", 37},
            {"autoResetAlarmsCounts", 39}, {"eepromConst", 41},
            {"currentAdcCoeff", 43},    {"voltageAdcCoeff", 45},
            {"currentDacCoeff", 47},    {"cmpReferenceCoeff", 49},
        };
        for (const auto &h : holders)
            QTest::newRow(h.first) << QString::fromLatin1(h.first) << h.second;
    }

    // Each holder reads with its module code and holds zero until an answer.
    void freshHolders()
    {
        QFETCH(QString, holder);
        QFETCH(int, code);
        const cZr7SdM0Driver driver;
        // The keys must match the names in freshHolders_data(). The driver is const, so these
        // getters have to stay callable on a const object.
        const std::map<QString, std::pair<int, QByteArray>> holders = {
            {"deviceData", codeAndBytes(driver.deviceData())},
            {"current", codeAndBytes(driver.current())},
            {"voltage", codeAndBytes(driver.voltage())},
            {"counts", codeAndBytes(driver.counts())},
            {"deviceStatus", codeAndBytes(driver.deviceStatus())},
            {"deviceParams", codeAndBytes(driver.deviceParams())},
            {"cmpReferenceLevel", codeAndBytes(driver.cmpReferenceLevel())},
            {"timeConst", codeAndBytes(driver.timeConst())},
            {"autoResetThreshold", codeAndBytes(driver.autoResetThreshold())},
            {"autoResetTimeOut", codeAndBytes(driver.autoResetTimeOut())},
            {"autoResetAlarmsCounts", codeAndBytes(driver.autoResetAlarmsCounts())},
            {"eepromConst", codeAndBytes(driver.eepromConst())},
            {"currentAdcCoeff", codeAndBytes(driver.currentAdcCoeff())},
            {"voltageAdcCoeff", codeAndBytes(driver.voltageAdcCoeff())},
            {"currentDacCoeff", codeAndBytes(driver.currentDacCoeff())},
            {"cmpReferenceCoeff", codeAndBytes(driver.cmpReferenceCoeff())},
        };
        // at() throws for a name that has no entry, so a row without its getter cannot pass
        // unnoticed.
        const auto [heldCode, bytes] = holders.at(holder);
        QCOMPARE(heldCode, code);
        // The block of zeros takes its length from the value itself, so this checks the content
        // and says nothing about the size.
        QCOMPARE(bytes, QByteArray(bytes.size(), '\0'));
    }

    void answers_data()
    {
        QTest::addColumn<quint8>("address");
        QTest::addColumn<quint8>("command");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<int>("emitted");
        QTest::addColumn<QByteArray>("data16");
        QTest::addColumn<QByteArray>("params");
        QTest::addColumn<QByteArray>("eeprom");

        // These equal the records that answers() delivers first, so an expected record built from
        // them differs from the driver's starting state just where the row says so.
        const Data d = seedData();
        const Params p = seedParams();
        const Eeprom e = seedEeprom();
        // Records enter the table as bytes, which makes the later comparison exact and covers the
        // whole record. The streaming order must follow the addColumn() calls, and the enum is
        // cast because the column is declared as int.
        auto row = [](const char *name, quint8 address, quint8 command, const QByteArray &data, bool handled,
                      Signal signal, const Data &d, const Params &p, const Eeprom &e) {
            QTest::newRow(name) << address << command << data << handled << int(signal) << bytesOf(d)
                                << bytesOf(p) << bytesOf(e);
        };
        // For frames that must leave the three records at their seeds: refused ones, claimed ones
        // of a wrong length, and confirmations.
        auto unchanged = [&](const char *name, quint8 address, quint8 command, const QByteArray &data,
                             bool handled, Signal signal) {
            row(name, address, command, data, handled, signal, d, p, e);
        };

        // Whole records.
        const Data newData{2e-6f, -0.5f, 1234.0f, 0xdeadbeef};
        row("16 data record", moduleAddress, 16, bytesOf(newData), true, dataUpdated, newData, p, e);
        // A wrong length still counts as handled: the result says that the driver claims the
        // frame, not that a value was stored. Twelve bytes would hold the three floats complete,
        // yet none of them may be taken over.
        unchanged("16 with 12 bytes", moduleAddress, 16, bytesOf(newData).left(12), true, noSignal);
        unchanged("16 with 17 bytes", moduleAddress, 16, bytesOf(newData) + 'x', true, noSignal);
        const Params newParams{1.5f, 2.5f, 3.5f, 4.5f, -9};
        row("29 parameter record", moduleAddress, 29, bytesOf(newParams), true, paramsUpdated, d, newParams, e);
        unchanged("29 with 19 bytes", moduleAddress, 29, bytesOf(newParams).left(19), true, noSignal);
        const Eeprom newEeprom{pair(0, 1), pair(2, 3), pair(4, 5), pair(6, 7)};
        row("41 eeprom record", moduleAddress, 41, bytesOf(newEeprom), true, eepromUpdated, d, p, newEeprom);
        unchanged("41 with 31 bytes", moduleAddress, 41, bytesOf(newEeprom).left(31), true, noSignal);
        // Together with the row before, this tests both sides of 32 bytes, so a check for at least
        // 32 in place of exactly 32 would fail.
        unchanged("41 with 33 bytes", moduleAddress, 41, bytesOf(newEeprom) + 'x', true, noSignal);

        // Single quantities of the data record.
        row("17 current", moduleAddress, 17, floatBytes(2e-6f), true, dataUpdated,
            changed<Data>(d, [](Data &r) { r.current = 2e-6f; }), p, e);
        unchanged("17 with 3 bytes", moduleAddress, 17, floatBytes(2e-6f).left(3), true, noSignal);
        unchanged("17 with 5 bytes", moduleAddress, 17, floatBytes(2e-6f) + 'x', true, noSignal);
        unchanged("17 empty", moduleAddress, 17, QByteArray(), true, noSignal);
        row("19 voltage", moduleAddress, 19, floatBytes(0.125f), true, dataUpdated,
            changed<Data>(d, [](Data &r) { r.voltage = 0.125f; }), p, e);
        row("20 counts", moduleAddress, 20, floatBytes(99.0f), true, dataUpdated,
            changed<Data>(d, [](Data &r) { r.counts = 99.0f; }), p, e);
        // This value would not survive a trip through float: numbers of that size are 256 apart
        // there, so it would come back as 0x80000000. The row shows that the four bytes are taken
        // as an integer.
        row("21 status", moduleAddress, 21, bytesOf(quint32(0x80000038)), true, dataUpdated,
            changed<Data>(d, [](Data &r) { r.status = 0x80000038; }), p, e);
        unchanged("21 with 2 bytes", moduleAddress, 21, QByteArray(2, '\x38'), true, noSignal);

        // Single quantities of the parameter record.
        row("31 comparator level", moduleAddress, 31, floatBytes(-0.75f), true, paramsUpdated, d,
            changed<Params>(p, [](Params &r) { r.cmpReferenceLevel = -0.75f; }), e);
        row("33 time constant", moduleAddress, 33, floatBytes(0.01f), true, paramsUpdated, d,
            changed<Params>(p, [](Params &r) { r.timeConst = 0.01f; }), e);
        row("35 auto reset threshold", moduleAddress, 35, floatBytes(0.9f), true, paramsUpdated, d,
            changed<Params>(p, [](Params &r) { r.autoResetThreshold = 0.9f; }), e);
        row("37 auto reset time-out", moduleAddress, 37, floatBytes(60.0f), true, paramsUpdated, d,
            changed<Params>(p, [](Params &r) { r.autoResetTimeOut = 60.0f; }), e);
        // The one integer among the floats of this record. The bytes of -3 read as a float would
        // be a NaN, so a mix-up of types cannot pass.
        row("39 auto reset alarms", moduleAddress, 39, bytesOf(qint32(-3)), true, paramsUpdated, d,
            changed<Params>(p, [](Params &r) { r.autoResetAlarmsCounts = -3; }), e);
        // Eight bytes are two whole integers, and the frame must still be dropped, since the
        // length has to be exactly four.
        unchanged("39 with 8 bytes", moduleAddress, 39, QByteArray(8, '\x01'), true, noSignal);

        // Single pairs of the eeprom record.
        row("43 current ADC pair", moduleAddress, 43, bytesOf(pair(-1, -2)), true, eepromUpdated, d, p,
            changed<Eeprom>(e, [](Eeprom &r) { r.currentAdcCoeff = pair(-1, -2); }));
        // The new pairs are negative and the seeds positive, so an update that lands in the wrong
        // pair or exchanges its halves changes the expected bytes.
        row("45 voltage ADC pair", moduleAddress, 45, bytesOf(pair(-3, -4)), true, eepromUpdated, d, p,
            changed<Eeprom>(e, [](Eeprom &r) { r.voltageAdcCoeff = pair(-3, -4); }));
        row("47 current DAC pair", moduleAddress, 47, bytesOf(pair(-5, -6)), true, eepromUpdated, d, p,
            changed<Eeprom>(e, [](Eeprom &r) { r.currentDacCoeff = pair(-5, -6); }));
        row("49 comparator pair", moduleAddress, 49, bytesOf(pair(-7, -8)), true, eepromUpdated, d, p,
            changed<Eeprom>(e, [](Eeprom &r) { r.cmpReferenceCoeff = pair(-7, -8); }));
        unchanged("49 with 7 bytes", moduleAddress, 49, bytesOf(pair(-7, -8)).left(7), true, noSignal);

        // Write confirmations: any length, nothing stored.
        unchanged("18 current written", moduleAddress, 18, QByteArray(), true, valueSetted);
        // Four bytes is also the length of a status reading, so this shows that code 22 is not
        // decoded as one.
        unchanged("22 status written", moduleAddress, 22, QByteArray(4, '\x7f'), true, valueSetted);
        for (quint8 code = 23; code <= 28; ++code)
            unchanged(qPrintable(QStringLiteral("%1 switch set").arg(code)), moduleAddress, code,
                      QByteArray(1, '\x01'), true, valueSetted);
        unchanged("30 parameters written, 5 bytes", moduleAddress, 30, QByteArray(5, 'p'), true, paramsSetted);
        // Visits the even codes 32, 34, 36, 38 and 40; the odd ones between them are the readings
        // tested above.
        for (quint8 code = 32; code <= 40; code += 2)
            unchanged(qPrintable(QStringLiteral("%1 parameter written").arg(code)), moduleAddress, code,
                      QByteArray(), true, paramsSetted);
        // The payload is a complete record that differs from the seeds. The held record must keep
        // its values, because a confirmation is not a reading.
        unchanged("42 eeprom written", moduleAddress, 42, bytesOf(newEeprom), true, eepromSetted);
        for (quint8 code = 44; code <= 50; code += 2)
            unchanged(qPrintable(QStringLiteral("%1 pair written").arg(code)), moduleAddress, code,
                      QByteArray(3, 'w'), true, eepromSetted);

        // Frames that are not this module's, or that the base decides.
        unchanged("16 from another module", otherAddress, 16, bytesOf(newData), false, noSignal);
        unchanged("18 from another module", otherAddress, 18, QByteArray(), false, noSignal);
        // 15 and 51 lie just outside the range 16 to 50. The payload here is a valid data record,
        // so the code alone has to lead to the refusal.
        unchanged("code 15", moduleAddress, 15, bytesOf(newData), false, noSignal);
        unchanged("code 51", moduleAddress, 51, QByteArray(4, '\x01'), false, noSignal);
        unchanged("code 13", moduleAddress, 13, QByteArray(), false, noSignal);
        unchanged("code 12, eeprom written", moduleAddress, 12, QByteArray(), false, noSignal);
        unchanged("code 6, type text", moduleAddress, 6, QByteArray("ZR7SD"), true, noSignal);
    }

    void answers()
    {
        QFETCH(quint8, address);
        QFETCH(quint8, command);
        QFETCH(QByteArray, data);
        QFETCH(bool, handled);
        QFETCH(int, emitted);
        QFETCH(QByteArray, data16);
        QFETCH(QByteArray, params);
        QFETCH(QByteArray, eeprom);

        cZr7SdM0Driver driver;
        driver.setDevAddress(moduleAddress);
        // Seeding takes the normal answer path and comes before the spies exist, so the update
        // signals it causes are not counted. A seed that is not accepted ends the row here, not as
        // a puzzling difference further down.
        QVERIFY(deliverAnswer(driver, moduleAddress, 16, bytesOf(seedData())));
        QVERIFY(deliverAnswer(driver, moduleAddress, 29, bytesOf(seedParams())));
        QVERIFY(deliverAnswer(driver, moduleAddress, 41, bytesOf(seedEeprom())));

        // A QSignalSpy cannot be copied, so this array relies on C++17 building the elements in
        // place.
        QSignalSpy spies[] = {
            QSignalSpy(&driver, &cZr7SdM0Driver::dataUpdated),
            QSignalSpy(&driver, &cZr7SdM0Driver::paramsUpdated),
            QSignalSpy(&driver, &cZr7SdM0Driver::eepromConstUpdated),
            QSignalSpy(&driver, &cZr7SdM0Driver::valueSetted),
            QSignalSpy(&driver, &cZr7SdM0Driver::paramsSetted),
            QSignalSpy(&driver, &cZr7SdM0Driver::eepromConstSetted),
        };

        QCOMPARE(deliverAnswer(driver, address, command, data), handled);

        // With emitted at -1 no index matches and all six counts must be zero; otherwise the named
        // spy must have fired exactly once. A mismatch returns from the test, which is what makes
        // the at(0) calls below valid.
        for (int i = 0; i < int(std::size(spies)); ++i)
            QCOMPARE(spies[i].count(), i == emitted ? 1 : 0);
        QCOMPARE(bytesOf(driver.deviceData()->value()), data16);
        QCOMPARE(bytesOf(driver.deviceParams()->value()), params);
        QCOMPARE(bytesOf(driver.eepromConst()->value()), eeprom);
        // An update signal carries the whole record as now held.
        if (emitted == dataUpdated)
            QCOMPARE(bytesOf(qvariant_cast<Data>(spies[emitted].at(0).at(0))), data16);
        if (emitted == paramsUpdated)
            QCOMPARE(bytesOf(qvariant_cast<Params>(spies[emitted].at(0).at(0))), params);
        if (emitted == eepromUpdated)
            QCOMPARE(bytesOf(qvariant_cast<Eeprom>(spies[emitted].at(0).at(0))), eeprom);
        verifyConsistent(driver);
    }

    void switchFrames_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<quint8>("code");
        const char *const names[] = {"short", "amplifier", "RF key", "comparator latch", "counter", "auto reset"};
        // Gives two rows for each slot, twelve in all. The names are labels and must stay in the
        // order of the codes: slot 5, auto reset, becomes 23 + 5 = 28.
        for (int slot = 0; slot < 6; ++slot) {
            const quint8 code = static_cast<quint8>(firstSwitchCode + slot);
            QTest::newRow(qPrintable(QStringLiteral("%1 on").arg(QLatin1String(names[slot])))) << true << code;
            QTest::newRow(qPrintable(QStringLiteral("%1 off").arg(QLatin1String(names[slot])))) << false << code;
        }
    }

    void switchFrames()
    {
        QFETCH(bool, on);
        QFETCH(quint8, code);
        // Declared before the driver and therefore destroyed after it, as the driver is given a
        // pointer to it.
        ScriptedInterface bus;
        cZr7SdM0Driver driver;
        driver.setDevAddress(moduleAddress);
        driver.setIOInterface(&bus);
        // The code of the row picks the setter, so a setter that sends the code of another switch
        // fails the comparison below. QFAIL returns, so a row with an unknown code stops here.
        switch (code) {
        case 23: driver.setShortEnable(on); break;
        case 24: driver.setAmpEnable(on); break;
        case 25: driver.setRfKeyEnable(on); break;
        case 26: driver.setCmpLatchEnable(on); break;
        case 27: driver.setCounterEnable(on); break;
        case 28: driver.setAutoResetEnable(on); break;
        default: QFAIL("no switch has this code");
        }

        // The state travels as one byte, 1 or 0. Comparing the whole list also rules out a second
        // frame, and the test runs no event loop, so the frame has to go out within the setter
        // call.
        const Frame expected{moduleAddress, code, QByteArray(1, on ? '\x01' : '\x00')};
        QCOMPARE(bus.sent, QList<Frame>() << expected);
    }
};

// This main creates a QCoreApplication and needs no display. The .moc file is included after the
// class because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(tst_SspdDriver)
#include "tst_sspddriver.moc"
