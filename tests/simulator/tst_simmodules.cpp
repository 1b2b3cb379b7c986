/*
 * Drives the simulated instrument modules through the byte protocol a host would use, checking
 * answers, stored state and measurement physics. A Bench puts three modules behind one
 * zrSimulator; its helpers build a request frame, pass it to handleIncoming and strip the header
 * from the answer. Most tests are table-driven: a data slot lists sequences of command bytes with
 * their data, and the matching slot replays each row on a new Bench, so no state leaks between
 * rows. Written values are read back over the protocol and, in several tests, also compared with
 * the module object's own accessors.
 */
#include "SimSspdModule.h"
#include "SimTestSupport.h"
#include "SimTempModule.h"
#include "zrSimulator.h"

#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace {

using simtest::frame;
using simtest::le32;

// The module list expected in textAndFramesInOneBuffer spells these three addresses out, so a
// change here needs a change there. Address 200 must stay free, because silentCodes uses it as the
// place without a module.
constexpr quint8 sspdAddress = 3;
constexpr quint8 tempAddress = 7;
constexpr quint8 plainAddress = 9;
const QString sspdType = QStringLiteral("ZR7SDM0V1");
const QString tempType = QStringLiteral("ZR7TDM0V1");
const QString plainType = QStringLiteral("ZR9XXM0V1");

QByteArray f32(float v)
{
    // Copying the bytes keeps the exact bit pattern, including NaN payloads, and avoids reading a
    // float through a pointer of another type.
    quint32 bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return le32(bits);
}

// Reads a little-endian 32-bit word. QTest::qFail only records the failure and doesn't leave the
// calling test, so 0 is returned to let the caller carry on without reading past the end.
quint32 wordAt(const QByteArray &b, int offset)
{
    // The last valid offset is size - 4: in a 16-byte record offset 12 passes and offset 13 does
    // not.
    if (offset < 0 || offset + 4 > b.size()) {
        QTest::qFail("answer too short for the value read", __FILE__, __LINE__);
        return 0;
    }
    return qFromLittleEndian<quint32>(b.constData() + offset);
}

// Goes through wordAt, so an answer that is too short is recorded as a failure and yields 0.0f.
float floatAt(const QByteArray &b, int offset)
{
    const quint32 bits = wordAt(b, offset);
    float v = 0.0f;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// A step of a request sequence: the command byte followed by its data.
QByteArray step(quint8 command, const QByteArray &data = QByteArray())
{
    // The steps hold no address or length; Bench::run splits off the first byte as the command and
    // the frame helper adds the rest.
    return QByteArray(1, static_cast<char>(command)) + data;
}

// Command 18 takes amperes as a float, so 25 becomes 25e-6 on the wire. The scaling is done in
// double and rounded to float once.
QByteArray setMicroamps(double uA)
{
    return step(18, f32(static_cast<float>(uA * 1e-6)));
}

// Switch commands take exactly one data byte. Other lengths are left to step(), which the tests
// use to send switch writes that must be ignored.
QByteArray onOff(quint8 command, bool on)
{
    return step(command, QByteArray(1, on ? '\1' : '\0'));
}

// Bytes 0, 1, 2, ... with a signalling NaN at the front: what is written must
// come back bit for bit, whatever it means as numbers.
QByteArray pattern(int size, int salt = 0)
{
    // Bytes climb in steps of 7 from salt and wrap at 256. For example, pattern(8, 1) is 01 00 80
    // 7f followed by 29, 36, 43 and 50.
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = static_cast<char>(i * 7 + salt);
    // The NaN overwrites the first four bytes, so a 4-byte pattern is the same for each salt, and
    // a 3-byte one is plain counting without the NaN.
    if (size >= 4)
        b.replace(0, 4, le32(0x7f800001u));
    return b;
}

// A simulator with one module of each kind and one of an unknown kind.
struct Bench {
    // The seed is set before the modules are added, so it is already in place when they are
    // created. seedDeterminism relies on this to get a repeatable noise sequence from a new Bench.
    explicit Bench(quint32 seed = 1)
    {
        sim.setSeed(seed);
        sim.addModule(sspdAddress, sspdType);
        sim.addModule(tempAddress, tempType);
        sim.addModule(plainAddress, plainType);
    }

    // The data of the module's answer frame, or nothing when it stayed silent.
    std::optional<QByteArray> request(quint8 address, quint8 command, const QByteArray &data = QByteArray())
    {
        // handleIncoming takes the buffer by reference and removes what it has consumed, so it
        // needs a named, modifiable object here.
        QByteArray buffer = frame(address, command, data);
        const QByteArray out = sim.handleIncoming(buffer);
        // One complete frame must be consumed whole even when nothing answers it; leftover bytes
        // would be read as the start of the next request.
        if (!buffer.isEmpty())
            QTest::qFail("request left bytes in the buffer", __FILE__, __LINE__);
        // No bytes at all means silence. That differs from an accepted write, which answers with a
        // three-byte header and returns an empty array from here.
        if (out.isEmpty())
            return std::nullopt;
        // An answer is address, command, data length, then the data. The casts to quint8 matter
        // because char may be signed: the 248-byte answer to the largest table read would
        // otherwise show a negative length.
        if (out.size() < 3 || static_cast<quint8>(out.at(0)) != address
            || static_cast<quint8>(out.at(1)) != command
            || out.size() != 3 + static_cast<quint8>(out.at(2))) {
            QTest::qFail("malformed answer frame", __FILE__, __LINE__);
            return std::nullopt;
        }
        return out.mid(3);
    }

    // Turns silence into a visible text, so comparing with an empty array tells an acknowledged
    // write from an unanswered one. The text is itself 8 bytes long, the size of a pair or of one
    // table entry, so a test of length alone should call request() instead.
    QByteArray ask(quint8 address, quint8 command, const QByteArray &data = QByteArray())
    {
        return request(address, command, data).value_or(QByteArray("<silent>"));
    }

    // Replays steps in order and drops the answers; tests that care about the acknowledgements
    // loop over the steps themselves. Each step needs at least its command byte, since at(0) is
    // read unconditionally.
    void run(quint8 address, const QByteArrayList &steps)
    {
        for (const QByteArray &s : steps)
            ask(address, static_cast<quint8>(s.at(0)), s.mid(1));
    }

    // The unchecked casts in these two accessors hold because the constructor adds modules of
    // these types at these addresses; factory() checks the link from type text to class with
    // dynamic_cast.
    SimSspdModule *sspd() const { return static_cast<SimSspdModule *>(sim.module(sspdAddress)); }
    SimTempModule *temp() const { return static_cast<SimTempModule *>(sim.module(tempAddress)); }

    zrSimulator sim;
};

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// is not run as a test itself: it fills the table for the slot of the same name, which then runs
// once per row.
class tst_SimModules : public QObject
{
    Q_OBJECT

private slots:
    void factory_data();
    void factory();
    void identity_data();
    void identity();
    void silentCodes_data();
    void silentCodes();
    void answerLengths_data();
    void answerLengths();

    void detector_data();
    void detector();
    void counts_data();
    void counts();
    void statusWord_data();
    void statusWord();

    void roundTrip_data();
    void roundTrip();
    void wrongLengthWrite_data();
    void wrongLengthWrite();
    void limitedValues_data();
    void limitedValues();

    void commutator_data();
    void commutator();
    void temperatureReadings();
    void tableRoundTrip_data();
    void tableRoundTrip();
    void tableRead_data();
    void tableRead();
    void badTableWrite_data();
    void badTableWrite();

    void seedDeterminism_data();
    void seedDeterminism();

    void splitFrames_data();
    void splitFrames();
    void textAndFramesInOneBuffer();
    void listQueryLines_data();
    void listQueryLines();
};

void tst_SimModules::factory_data()
{
    QTest::addColumn<QString>("typeText");
    QTest::addColumn<QString>("kind");

    QTest::newRow("sspd") << sspdType << "sspd";
    QTest::newRow("temperature") << tempType << "temp";
    // The name is looked for anywhere in the text, not just at its start.
    QTest::newRow("sspd inside longer text") << "XZR7SDM1V2" << "sspd";
    // The temperature name comes first in this text, so the result depends on which name is looked
    // for first and not on its position.
    QTest::newRow("both names, sspd wins") << "ZR7TD/ZR7SD" << "sspd";
    QTest::newRow("lower case is unknown") << "zr7sdm0v1" << "plain";
    QTest::newRow("unknown") << plainType << "plain";
    QTest::newRow("empty") << "" << "plain";
}

// An unrecognised text must still give a module rather than null. The kind "plain" stands for
// neither class, so both casts are expected to fail, and the text is kept as given even when it is
// empty.
void tst_SimModules::factory()
{
    QFETCH(QString, typeText);
    QFETCH(QString, kind);

    const auto m = SimModule::create(5, typeText, 1);
    QVERIFY(m);
    const bool isSspd = dynamic_cast<SimSspdModule *>(m.get()) != nullptr;
    const bool isTemp = dynamic_cast<SimTempModule *>(m.get()) != nullptr;
    QCOMPARE(isSspd, kind == QLatin1String("sspd"));
    QCOMPARE(isTemp, kind == QLatin1String("temp"));
    QCOMPARE(m->typeText(), typeText);
}

void tst_SimModules::identity_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("expected");

    // The type text is answered in slices: "ZR7SDM0V1" comes back as "ZR7SD" for command 6, "M0"
    // for 7 and "V1" for 8.
    QTest::newRow("sspd type") << int(sspdAddress) << 6 << QByteArray("ZR7SD");
    QTest::newRow("sspd modification") << int(sspdAddress) << 7 << QByteArray("M0");
    QTest::newRow("sspd hardware") << int(sspdAddress) << 8 << QByteArray("V1");
    QTest::newRow("sspd description") << int(sspdAddress) << 10 << QByteArray("SSPD driver module (simulated)");
    QTest::newRow("temp type") << int(tempAddress) << 6 << QByteArray("ZR7TD");
    QTest::newRow("temp description") << int(tempAddress) << 10 << QByteArray("Temperature module (simulated)");
}

void tst_SimModules::identity()
{
    QFETCH(int, address);
    QFETCH(int, command);
    QFETCH(QByteArray, expected);

    Bench bench;
    QCOMPARE(bench.ask(quint8(address), quint8(command)), expected);

    // Every module has its own 12-byte identifier.
    const QByteArray udid = bench.ask(quint8(address), 5);
    QCOMPARE(udid.size(), 12);
    // Asks the other of the two known modules for its identifier, so a constant shared between
    // modules would fail here.
    QVERIFY(udid != bench.ask(address == sspdAddress ? tempAddress : sspdAddress, 5));
}

void tst_SimModules::silentCodes_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("command");

    QTest::newRow("sspd 13") << int(sspdAddress) << 13;
    QTest::newRow("sspd 15") << int(sspdAddress) << 15;
    QTest::newRow("sspd 51") << int(sspdAddress) << 51;
    QTest::newRow("sspd 255") << int(sspdAddress) << 255;
    QTest::newRow("temp 15") << int(tempAddress) << 15;
    QTest::newRow("temp 42") << int(tempAddress) << 42;
    QTest::newRow("temp 50") << int(tempAddress) << 50;
    QTest::newRow("unknown kind 16") << int(plainAddress) << 16;
    QTest::newRow("no module at address") << 200 << 16;
}

// Unknown codes get no answer at all, rather than an empty one. The second request repeats the
// code with four data bytes, since having data must not turn silence into an acknowledgement.
void tst_SimModules::silentCodes()
{
    QFETCH(int, address);
    QFETCH(int, command);

    Bench bench;
    QVERIFY(!bench.request(quint8(address), quint8(command)));
    QVERIFY(!bench.request(quint8(address), quint8(command), QByteArray(4, '\1')));
}

void tst_SimModules::answerLengths_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("length");

    const QByteArray none;
    const QByteArray one(1, '\1');
    const QByteArray value = f32(1e-6f);

    // Three floats and the status word make these 16 bytes. The next row shows that data sent
    // along with this read is ignored rather than refused.
    QTest::newRow("sspd 16 data record") << int(sspdAddress) << 16 << none << 16;
    QTest::newRow("sspd 16 with stray data") << int(sspdAddress) << 16 << one << 16;
    for (const int code : {17, 19, 20, 21})
        QTest::addRow("sspd %d value", code) << int(sspdAddress) << code << none << 4;
    QTest::newRow("sspd 18 write current") << int(sspdAddress) << 18 << value << 0;
    QTest::newRow("sspd 22 write status") << int(sspdAddress) << 22 << le32(0x104) << 0;
    for (const int code : {23, 24, 25, 26, 27, 28})
        QTest::addRow("sspd %d switch", code) << int(sspdAddress) << code << one << 0;
    QTest::newRow("sspd 29 parameters") << int(sspdAddress) << 29 << none << 20;
    QTest::newRow("sspd 30 write parameters") << int(sspdAddress) << 30 << pattern(20) << 0;
    // From here on an odd code reads and the next even code writes the same value: 31 reads the
    // first parameter and 32 writes it. The pairs from 43 follow the same scheme.
    for (const int code : {31, 33, 35, 37, 39}) {
        QTest::addRow("sspd %d parameter", code) << int(sspdAddress) << code << none << 4;
        QTest::addRow("sspd %d write parameter", code + 1) << int(sspdAddress) << code + 1 << value << 0;
    }
    QTest::newRow("sspd 41 constants") << int(sspdAddress) << 41 << none << 32;
    QTest::newRow("sspd 42 write constants") << int(sspdAddress) << 42 << pattern(32) << 0;
    for (const int code : {43, 45, 47, 49}) {
        QTest::addRow("sspd %d pair", code) << int(sspdAddress) << code << none << 8;
        QTest::addRow("sspd %d write pair", code + 1) << int(sspdAddress) << code + 1 << pattern(8) << 0;
    }

    // Six floats and the four-byte commutator state make 28 bytes.
    QTest::newRow("temp 16 data record") << int(tempAddress) << 16 << none << 28;
    for (const int code : {17, 18, 19, 21, 22, 23, 24})
        QTest::addRow("temp %d value", code) << int(tempAddress) << code << none << 4;
    QTest::newRow("temp 20 write current") << int(tempAddress) << 20 << value << 0;
    QTest::newRow("temp 25 commutator") << int(tempAddress) << 25 << one << 0;
    QTest::newRow("temp 26 constants") << int(tempAddress) << 26 << none << 48;
    QTest::newRow("temp 27 write constants") << int(tempAddress) << 27 << pattern(48) << 0;
    // For this module the parity is the other way round: 28 reads a pair and 29 writes it. The six
    // pairs of 8 bytes together form the 48-byte constants record.
    for (const int code : {28, 30, 32, 34, 36, 38}) {
        QTest::addRow("temp %d pair", code) << int(tempAddress) << code << none << 8;
        QTest::addRow("temp %d write pair", code + 1) << int(tempAddress) << code + 1 << pattern(8) << 0;
    }
}

// Uses request() so that silence fails at QVERIFY instead of being measured as the placeholder
// text. A length of 0 therefore means a real, empty acknowledgement.
void tst_SimModules::answerLengths()
{
    QFETCH(int, address);
    QFETCH(int, command);
    QFETCH(QByteArray, data);
    QFETCH(int, length);

    Bench bench;
    const auto answer = bench.request(quint8(address), quint8(command), data);
    QVERIFY(answer);
    QCOMPARE(answer->size(), length);
}

// The rows walk a hysteresis loop. The detector holds at 19 uA and latches at 25 uA; once latched
// it stays so at 10 uA and recovers at 2 uA. The order of the steps thus decides the result, not
// only the last current.
void tst_SimModules::detector_data()
{
    QTest::addColumn<QByteArrayList>("steps");
    QTest::addColumn<double>("millivolts");
    QTest::addColumn<bool>("latched");
    QTest::addColumn<int>("alarms");

    const double rn = SimSspdModule::normalResistance;
    // Ohm's law in millivolts, with the sign of the current kept: 25 uA gives 0.025 times the
    // resistance in ohms, and -25 uA the negative of that.
    auto latchedMv = [rn](double uA) { return uA * 1e-6 * rn * 1e3; };

    QTest::newRow("power-up") << QByteArrayList{} << 0.0 << false << 0;
    QTest::newRow("below critical") << QByteArrayList{setMicroamps(19)} << 0.0 << false << 0;
    QTest::newRow("above critical latches") << QByteArrayList{setMicroamps(25)} << latchedMv(25) << true << 0;
    QTest::newRow("negative bias latches")
            << QByteArrayList{setMicroamps(-25)} << latchedMv(-25) << true << 0;
    QTest::newRow("lowered below critical stays latched")
            << QByteArrayList{setMicroamps(25), setMicroamps(10)} << latchedMv(10) << true << 0;
    QTest::newRow("lowered below retrapping recovers")
            << QByteArrayList{setMicroamps(25), setMicroamps(10), setMicroamps(2)} << 0.0 << false << 0;
    // Ending at 15 uA gives 0 V only because 2 uA came before it; latched at 25 uA and lowered
    // straight to 10 uA, the detector keeps its voltage.
    QTest::newRow("raised again after recovery stays superconducting")
            << QByteArrayList{setMicroamps(25), setMicroamps(2), setMicroamps(15)} << 0.0 << false << 0;
    QTest::newRow("short forces 0 V")
            << QByteArrayList{setMicroamps(25), onOff(23, true)} << 0.0 << false << 0;
    QTest::newRow("short opened above critical latches again")
            << QByteArrayList{setMicroamps(25), onOff(23, true), onOff(23, false)} << latchedMv(25) << true << 0;
    // Differs from the row that goes from 25 to 10 uA only in the short, closed while the current
    // is lowered. Opening it again at 10 uA finds the latch gone.
    QTest::newRow("short resets latch")
            << QByteArrayList{setMicroamps(25), onOff(23, true), setMicroamps(10), onOff(23, false)}
            << 0.0 << false << 0;
    QTest::newRow("bias raised while shorted")
            << QByteArrayList{onOff(23, true), setMicroamps(30)} << 0.0 << false << 0;
    // The whole-word write must act on the detector just as switch 23 does, not merely change the
    // number read back.
    QTest::newRow("status write closes short")
            << QByteArrayList{setMicroamps(25), step(22, le32(SimSspdModule::shortBit))} << 0.0 << false << 0;
    // The alarm count rises by one for a reset that worked. In the next row, held at 25 uA, the
    // detector stays latched and the count stays 0.
    QTest::newRow("auto reset recovers below critical")
            << QByteArrayList{onOff(28, true), setMicroamps(25), setMicroamps(10)} << 0.0 << false << 1;
    QTest::newRow("auto reset cannot recover above critical")
            << QByteArrayList{onOff(28, true), setMicroamps(25)} << latchedMv(25) << true << 0;
    // With 0.05 written by command 36, the same current steps as in the auto reset row above leave
    // the detector latched at 10 uA and the alarm count at 0.
    QTest::newRow("auto reset below its threshold does nothing")
            << QByteArrayList{step(36, f32(0.05f)), onOff(28, true), setMicroamps(25), setMicroamps(10)}
            << latchedMv(10) << true << 0;
}

void tst_SimModules::detector()
{
    QFETCH(QByteArrayList, steps);
    QFETCH(double, millivolts);
    QFETCH(bool, latched);
    QFETCH(int, alarms);

    // Measurement noise stays far below this.
    constexpr double toleranceMv = 0.1;

    Bench bench;
    bench.run(sspdAddress, steps);
    // Checked before the first reading is asked for, so the latch must follow from the writes
    // alone.
    QCOMPARE(bench.sspd()->latched(), latched);

    const QByteArray record = bench.ask(sspdAddress, 16);
    QCOMPARE(record.size(), 16);
    // The current and the status word are stored values, so the record must match the single-value
    // commands byte for byte. The voltage carries new noise at each reading and is compared within
    // the tolerance instead.
    QCOMPARE(record.left(4), bench.ask(sspdAddress, 17));
    QCOMPARE(record.mid(12, 4), bench.ask(sspdAddress, 21));
    for (const float v : {floatAt(record, 4), floatAt(bench.ask(sspdAddress, 19), 0)}) {
        QVERIFY2(std::fabs(v * 1e3 - millivolts) < toleranceMv,
                 qPrintable(QStringLiteral("%1 mV, expected %2 mV").arg(v * 1e3).arg(millivolts)));
    }
    // QCOMPARE's tolerance for floats is relative, so against 0.0f only an exact zero passes: a
    // latched detector counts nothing, and below, a shorted one shows no noise in the record's
    // voltage.
    if (latched)
        QCOMPARE(floatAt(record, 8), 0.0f);
    if (bench.sspd()->status() & SimSspdModule::shortBit)
        QCOMPARE(floatAt(record, 4), 0.0f);
    QCOMPARE(int(wordAt(bench.ask(sspdAddress, 39), 0)), alarms);
}

void tst_SimModules::counts_data()
{
    QTest::addColumn<QByteArrayList>("steps");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");

    // The detector's photon-count curve, as a physicist would check it against
    // a real one: the mean counts a reading at each bias, with bounds six
    // standard deviations (and one count) either side.
    const auto row = [](const char *name, double microamps, double mean) {
        const double spread = 6.0 * std::sqrt(mean) + 1.0;
        // At 0 uA no step is sent, so this row also checks the counts in the power-up state.
        QTest::newRow(name) << (microamps == 0.0 ? QByteArrayList{} : QByteArrayList{setMicroamps(microamps)})
                            << std::max(0.0, mean - spread) << mean + spread;
    };
    row("no bias: the dark floor", 0.0, 2.0);
    row("5 uA", 5.0, 2.3);
    row("10 uA, the curve rising", 10.0, 36.7);
    row("15 uA, half the plateau", 15.0, 2538.0);
    row("17 uA, on the plateau", 17.0, 4541.0);
    row("19 uA, dark counts rising", 19.0, 5425.0);
    row("-19 uA", -19.0, 5425.0);
    // Equal bounds of 0 leave no room for noise or dark counts. The two rows below use 19 uA,
    // where the counter otherwise reads thousands.
    QTest::newRow("latched") << QByteArrayList{setMicroamps(25)} << 0.0 << 0.0;
    QTest::newRow("shorted") << QByteArrayList{setMicroamps(19), onOff(23, true)} << 0.0 << 0.0;
    QTest::newRow("counter off") << QByteArrayList{setMicroamps(19), onOff(27, false)} << 0.0 << 0.0;
}

void tst_SimModules::counts()
{
    QFETCH(QByteArrayList, steps);
    QFETCH(double, low);
    QFETCH(double, high);

    constexpr int readings = 20;
    Bench bench;
    bench.run(sspdAddress, steps);
    // Command 20 and the record each take their own reading, so the two values are held to the
    // bounds separately and not to each other. That makes 40 samples a row, which the six-sigma
    // bounds must cover.
    for (int i = 0; i < readings; ++i) {
        const float fromCode20 = floatAt(bench.ask(sspdAddress, 20), 0);
        const float fromRecord = floatAt(bench.ask(sspdAddress, 16), 8);
        for (const float c : {fromCode20, fromRecord}) {
            QVERIFY2(c >= low && c <= high, qPrintable(QString::number(c)));
            // Counts travel as floats but must be whole numbers.
            QCOMPARE(c, std::round(c));
        }
    }
}

void tst_SimModules::statusWord_data()
{
    QTest::addColumn<QByteArrayList>("steps");
    QTest::addColumn<quint32>("status");

    const quint32 up = SimSspdModule::powerUpStatus;
    QTest::newRow("power-up") << QByteArrayList{} << up;
    QTest::newRow("short on") << QByteArrayList{onOff(23, true)} << (up | 0x002);
    QTest::newRow("short on and off") << QByteArrayList{onOff(23, true), onOff(23, false)} << up;
    QTest::newRow("amplifier off") << QByteArrayList{onOff(24, false)} << (up & ~0x004u);
    QTest::newRow("rf key on") << QByteArrayList{onOff(25, true)} << (up | 0x040);
    QTest::newRow("comparator latch on") << QByteArrayList{onOff(26, true)} << (up | 0x080);
    QTest::newRow("counter off") << QByteArrayList{onOff(27, false)} << (up & ~0x100u);
    QTest::newRow("auto reset on") << QByteArrayList{onOff(28, true)} << (up | 0x200);
    // 0x80 is negative where char is signed, so a test for "greater than zero" in place of "not
    // zero" would fail here.
    QTest::newRow("any non-zero byte is on") << QByteArrayList{step(23, QByteArray(1, '\x80'))} << (up | 0x002);
    QTest::newRow("switch with two bytes ignored") << QByteArrayList{step(23, QByteArray(2, '\1'))} << up;
    QTest::newRow("switch without data ignored") << QByteArrayList{step(24)} << up;
    // The word is stored as sent, including bits that none of the switch commands in this table
    // control.
    QTest::newRow("status write replaces word") << QByteArrayList{step(22, le32(0xA5A50038))} << 0xA5A50038u;
    QTest::newRow("status write with three bytes ignored")
            << QByteArrayList{step(22, QByteArray(3, '\x38'))} << up;
    // The switches must change their own bit only. Setting 0x002 on top of 0x038 gives 0x03A, then
    // bit 0x004 is cleared and the three middle bits survive.
    QTest::newRow("switches keep the comparator group")
            << QByteArrayList{step(22, le32(up | 0x038)), onOff(23, true), onOff(24, false)}
            << ((up | 0x03A) & ~0x004u);
}

void tst_SimModules::statusWord()
{
    QFETCH(QByteArrayList, steps);
    QFETCH(quint32, status);

    Bench bench;
    // Ignored writes are acknowledged too, with an empty answer; the refusal shows only in the
    // unchanged status word.
    for (const QByteArray &s : steps)
        QCOMPARE(bench.ask(sspdAddress, quint8(s.at(0)), s.mid(1)), QByteArray());
    QCOMPARE(wordAt(bench.ask(sspdAddress, 21), 0), status);
    QCOMPARE(wordAt(bench.ask(sspdAddress, 16), 12), status);
    QCOMPARE(bench.sspd()->status(), status);
}

void tst_SimModules::roundTrip_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("writeCode");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("recordCode");
    QTest::addColumn<int>("recordOffset");

    // Currents use ordinary values here, not pattern(), because a current write ignores NaN, and a
    // value out of range would come back limited.
    QTest::newRow("sspd current") << int(sspdAddress) << 18 << f32(12.5e-6f) << 16 << 0;
    QTest::newRow("sspd parameters") << int(sspdAddress) << 30 << pattern(20) << 29 << 0;
    for (int i = 0; i < 5; ++i) {
        // Five floats lie end to end in record 29: i = 2 gives write code 36 at offset 8.
        const int code = 32 + 2 * i;
        QTest::addRow("sspd parameter %d", code) << int(sspdAddress) << code << pattern(4, i) << 29 << 4 * i;
    }
    QTest::newRow("sspd constants") << int(sspdAddress) << 42 << pattern(32) << 41 << 0;
    for (int i = 0; i < 4; ++i) {
        // Four pairs fill record 41: i = 3 gives write code 50 at offset 24.
        const int code = 44 + 2 * i;
        QTest::addRow("sspd pair %d", code) << int(sspdAddress) << code << pattern(8, i) << 41 << 8 * i;
    }
    QTest::newRow("temp sensor current") << int(tempAddress) << 20 << f32(5e-6f) << 16 << 8;
    QTest::newRow("temp constants") << int(tempAddress) << 27 << pattern(48) << 26 << 0;
    for (int i = 0; i < 6; ++i) {
        // Six pairs fill record 26: i = 5 gives write code 39 at offset 40, ending at byte 48.
        const int code = 29 + 2 * i;
        QTest::addRow("temp pair %d", code) << int(tempAddress) << code << pattern(8, i) << 26 << 8 * i;
    }
}

void tst_SimModules::roundTrip()
{
    QFETCH(int, address);
    QFETCH(int, writeCode);
    QFETCH(QByteArray, value);
    QFETCH(int, recordCode);
    QFETCH(int, recordOffset);

    Bench bench;
    const auto a = quint8(address);
    const QByteArray recordBefore = bench.ask(a, quint8(recordCode));
    QCOMPARE(bench.ask(a, quint8(writeCode), value), QByteArray());
    // In each row the read command is the code just below the write command.
    QCOMPARE(bench.ask(a, quint8(writeCode - 1)), value);

    const QByteArray recordAfter = bench.ask(a, quint8(recordCode));
    QCOMPARE(recordAfter.mid(recordOffset, value.size()), value);
    // Record 16 holds live measurements whose noise differs between two readings, so only the
    // written part can be compared there.
    if (recordCode != 16) {
        // The rest of a stored record is untouched.
        QCOMPARE(recordAfter.left(recordOffset), recordBefore.left(recordOffset));
        QCOMPARE(recordAfter.mid(recordOffset + value.size()), recordBefore.mid(recordOffset + value.size()));
    }
}

// Each read code returns a stored value without noise, so the answers before and after can be
// compared exactly. The read may be the whole record rather than the single value, which also
// shows a write that strayed into a neighbour.
void tst_SimModules::wrongLengthWrite_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("writeCode");
    QTest::addColumn<int>("readCode");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("sspd current, 5 bytes") << int(sspdAddress) << 18 << 17 << QByteArray(5, '\x11');
    QTest::newRow("sspd current, none") << int(sspdAddress) << 18 << 17 << QByteArray();
    QTest::newRow("sspd parameters, 19 bytes") << int(sspdAddress) << 30 << 29 << pattern(19);
    QTest::newRow("sspd parameters, 21 bytes") << int(sspdAddress) << 30 << 29 << pattern(21);
    QTest::newRow("sspd parameter, 3 bytes") << int(sspdAddress) << 32 << 29 << pattern(3);
    QTest::newRow("sspd constants, 31 bytes") << int(sspdAddress) << 42 << 41 << pattern(31);
    QTest::newRow("sspd pair, 4 bytes") << int(sspdAddress) << 44 << 41 << pattern(4);
    QTest::newRow("temp current, 8 bytes") << int(tempAddress) << 20 << 19 << pattern(8);
    QTest::newRow("temp commutator, none") << int(tempAddress) << 25 << 24 << QByteArray();
    // The state is read as four bytes but written as one, so sending it back in the form it was
    // read is refused.
    QTest::newRow("temp commutator, 4 bytes") << int(tempAddress) << 25 << 24 << le32(1);
    QTest::newRow("temp constants, 49 bytes") << int(tempAddress) << 27 << 26 << pattern(49);
    QTest::newRow("temp pair, 16 bytes") << int(tempAddress) << 39 << 26 << pattern(16);
}

void tst_SimModules::wrongLengthWrite()
{
    QFETCH(int, address);
    QFETCH(int, writeCode);
    QFETCH(int, readCode);
    QFETCH(QByteArray, data);

    Bench bench;
    const auto a = quint8(address);
    const QByteArray before = bench.ask(a, quint8(readCode));
    // A refused write is still acknowledged, so a host can't tell from the answer that nothing was
    // stored.
    QCOMPARE(bench.ask(a, quint8(writeCode), data), QByteArray());
    QCOMPARE(bench.ask(a, quint8(readCode)), before);
}

void tst_SimModules::limitedValues_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("writeCode");
    QTest::addColumn<float>("requested");
    QTest::addColumn<float>("stored");

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float maxBias = SimSspdModule::maxBiasCurrent;
    const float maxSensor = SimTempModule::maxSensorCurrent;

    // Non-finite values leave the power-up value in place, while finite ones out of range are
    // moved to the nearest limit: 1e-3 A becomes maxBias. Infinity counts as the first kind, not
    // as a very large current.
    QTest::newRow("bias NaN ignored") << int(sspdAddress) << 18 << nan << 0.0f;
    QTest::newRow("bias infinity ignored") << int(sspdAddress) << 18 << inf << 0.0f;
    QTest::newRow("bias beyond range") << int(sspdAddress) << 18 << 1e-3f << maxBias;
    QTest::newRow("bias beyond negative range") << int(sspdAddress) << 18 << -1e-3f << -maxBias;
    QTest::newRow("sensor current NaN ignored")
            << int(tempAddress) << 20 << nan << float(SimTempModule::powerUpSensorCurrent);
    // The sensor current has 0 as its lower limit, unlike the bias, which may be negative down to
    // -maxBias.
    QTest::newRow("sensor current negative") << int(tempAddress) << 20 << -5e-6f << 0.0f;
    QTest::newRow("sensor current beyond range") << int(tempAddress) << 20 << 1.0f << maxSensor;
}

void tst_SimModules::limitedValues()
{
    QFETCH(int, address);
    QFETCH(int, writeCode);
    QFETCH(float, requested);
    QFETCH(float, stored);

    Bench bench;
    const auto a = quint8(address);
    bench.ask(a, quint8(writeCode), f32(requested));
    QCOMPARE(floatAt(bench.ask(a, quint8(writeCode - 1)), 0), stored);
    // The detector and the sensor still give finite readings.
    // The SSPD record holds three floats and the status, the temperature
    // record six floats and the commutator state.
    const int floatsEnd = address == sspdAddress ? 12 : 24;
    const QByteArray record = bench.ask(a, 16);
    // Stops before the last word of the record, which is a status or state word and not a float.
    for (int offset = 0; offset < floatsEnd; offset += 4)
        QVERIFY(std::isfinite(floatAt(record, offset)));
}

void tst_SimModules::commutator_data()
{
    QTest::addColumn<QByteArrayList>("steps");
    QTest::addColumn<bool>("on");

    QTest::newRow("power-up") << QByteArrayList{} << false;
    QTest::newRow("on") << QByteArrayList{onOff(25, true)} << true;
    QTest::newRow("any non-zero byte") << QByteArrayList{step(25, QByteArray(1, '\xff'))} << true;
    QTest::newRow("on and off") << QByteArrayList{onOff(25, true), onOff(25, false)} << false;
    // Switching on first makes the refusal visible: two zero bytes, if accepted, would switch the
    // commutator off.
    QTest::newRow("two bytes ignored") << QByteArrayList{onOff(25, true), step(25, QByteArray(2, '\0'))} << true;
}

void tst_SimModules::commutator()
{
    QFETCH(QByteArrayList, steps);
    QFETCH(bool, on);

    Bench bench;
    bench.run(tempAddress, steps);
    const QByteArray state(1, on ? '\1' : '\0');
    // The one-byte state is answered as a little-endian word, so the value sits in the first byte
    // and three zero bytes follow.
    QCOMPARE(bench.ask(tempAddress, 24), state + QByteArray(3, '\0'));
    const QByteArray record = bench.ask(tempAddress, 16);
    QCOMPARE(record.size(), 28);
    QCOMPARE(record.mid(24), state + QByteArray(3, '\0'));
    QCOMPARE(bench.temp()->commutatorOn(), on);

    // Without the commutator the module has no temperature or pressure.
    QCOMPARE(floatAt(record, 0) > 0.0f, on);
    QCOMPARE(floatAt(record, 4) > 0.0f, on);
}

void tst_SimModules::temperatureReadings()
{
    constexpr int readings = 50;
    constexpr double bridgeSensitivity = 1e-5; // V per mbar

    Bench bench;
    // Needed before the loop, because with the commutator off the temperature and pressure are not
    // above zero.
    bench.ask(tempAddress, 25, QByteArray(1, '\1'));
    for (int i = 0; i < readings; ++i) {
        const QByteArray r = bench.ask(tempAddress, 16);
        const float t = floatAt(r, 0);
        const float p = floatAt(r, 4);
        QVERIFY2(std::fabs(t - 4.2f) < 0.1f, qPrintable(QString::number(t)));
        QVERIFY2(std::fabs(p - 1013.25f) < 3.0f, qPrintable(QString::number(p)));
        QCOMPARE(floatAt(r, 8), SimTempModule::powerUpSensorCurrent);
        const float v = floatAt(r, 12);
        QVERIFY2(v > 1.0f && v < 1.5f, qPrintable(QString::number(v)));
        // The pressure is recovered from the difference of two bridge voltages and must agree with
        // the pressure in the same record: 1013.25 mbar corresponds to about 10.13 mV, and the 0.5
        // mbar allowance to 5 uV.
        const double bridge = double(floatAt(r, 16)) - double(floatAt(r, 20));
        QVERIFY(std::fabs(bridge / bridgeSensitivity - p) < 0.5);
    }

    // The sensor voltage follows its current; with no current there is no temperature.
    bench.ask(tempAddress, 20, f32(20e-6f));
    const float doubled = floatAt(bench.ask(tempAddress, 21), 0);
    QVERIFY2(doubled > 2.0f && doubled < 3.0f, qPrintable(QString::number(doubled)));
    bench.ask(tempAddress, 20, f32(0.0f));
    QCOMPARE(floatAt(bench.ask(tempAddress, 17), 0), 0.0f);
    // Temperature is exactly zero without current, but the voltage keeps some noise and is only
    // held below 1 mV.
    QVERIFY(std::fabs(floatAt(bench.ask(tempAddress, 21), 0)) < 1e-3f);
}

void tst_SimModules::tableRoundTrip_data()
{
    QTest::addColumn<int>("writeChunk");
    QTest::addColumn<int>("readChunk");

    QTest::newRow("chunks of 10") << 10 << 10;
    // An answer's length fits in one byte: 31 entries of 8 bytes are 248, while 32 would be 256.
    // With 31, the last chunk starts at 93 and holds the remaining 7 entries.
    QTest::newRow("largest chunks") << 31 << 31;
    QTest::newRow("single entries written, read in 7s") << 1 << 7;
}

void tst_SimModules::tableRoundTrip()
{
    QFETCH(int, writeChunk);
    QFETCH(int, readChunk);

    constexpr int entries = SimTempModule::tableEntries;
    constexpr int entrySize = SimTempModule::tableEntrySize;
    QByteArray written(entries * entrySize, '\0');
    // The first term repeats after 256 bytes, which is 32 entries. The XOR with i >> 8 changes
    // each such block, so a chunk stored 32 entries away from its place is noticed.
    for (int i = 0; i < written.size(); ++i)
        written[i] = static_cast<char>((i * 31 + 5) ^ (i >> 8));

    Bench bench;
    for (int start = 0; start < entries; start += writeChunk) {
        // Shortens the last chunk: a range that runs past the end is refused as a whole, not cut
        // to fit.
        const int count = qMin(writeChunk, entries - start);
        QByteArray data;
        data.append(static_cast<char>(start));
        data.append(static_cast<char>(count));
        data.append(written.mid(start * entrySize, count * entrySize));
        QCOMPARE(bench.ask(tempAddress, 41, data), QByteArray());
    }
    // Looking at the module's table first separates a faulty write from a faulty read, which would
    // otherwise both appear as a mismatch below.
    QCOMPARE(bench.temp()->table(), written);

    QByteArray read;
    for (int start = 0; start < entries; start += readChunk) {
        const int count = qMin(readChunk, entries - start);
        QByteArray request;
        request.append(static_cast<char>(start));
        request.append(static_cast<char>(count));
        const QByteArray chunk = bench.ask(tempAddress, 40, request);
        QCOMPARE(chunk.size(), count * entrySize);
        read.append(chunk);
    }
    QCOMPARE(read, written);
}

void tst_SimModules::tableRead_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("length");

    auto chunk = [](int start, int count) {
        return QByteArray(1, static_cast<char>(start)) + QByteArray(1, static_cast<char>(count));
    };
    QTest::newRow("first entry") << chunk(0, 1) << 8;
    QTest::newRow("last entry") << chunk(99, 1) << 8;
    // 69 + 31 is exactly 100, the highest sum accepted; 95 + 10 below goes over it and returns
    // nothing, not the five entries that exist.
    QTest::newRow("largest chunk at the end") << chunk(69, 31) << 248;
    QTest::newRow("count 0") << chunk(0, 0) << 0;
    QTest::newRow("count 32") << chunk(0, 32) << 0;
    QTest::newRow("runs past the end") << chunk(95, 10) << 0;
    QTest::newRow("start 100") << chunk(100, 1) << 0;
    // Both bytes must be taken as unsigned; read as signed they would be -1.
    QTest::newRow("start and count 255") << chunk(255, 255) << 0;
    QTest::newRow("no data") << QByteArray() << 0;
    QTest::newRow("start only") << QByteArray(1, '\0') << 0;
    QTest::newRow("stray third byte") << chunk(0, 1) + QByteArray(1, '\0') << 0;
}

void tst_SimModules::tableRead()
{
    QFETCH(QByteArray, request);
    QFETCH(int, length);

    Bench bench;
    const QByteArray answer = bench.ask(tempAddress, 40, request);
    QCOMPARE(answer.size(), length);
    if (length > 0) {
        const int start = static_cast<quint8>(request.at(0));
        // The content is compared as well as the length, so the 8-byte placeholder for silence
        // can't pass as a single entry.
        QCOMPARE(answer, bench.temp()->table().mid(start * 8, length));
    }
}

void tst_SimModules::badTableWrite_data()
{
    QTest::addColumn<QByteArray>("data");

    // The count byte and the number of entries really sent are given separately, so a row can make
    // them disagree.
    auto chunk = [](int start, int count, int entries) {
        return QByteArray(1, static_cast<char>(start)) + QByteArray(1, static_cast<char>(count))
                + QByteArray(entries * 8, '\x5a');
    };
    QTest::newRow("fewer entries than counted") << chunk(0, 2, 1);
    QTest::newRow("more entries than counted") << chunk(0, 1, 2);
    QTest::newRow("one byte short") << chunk(0, 1, 1).chopped(1);
    // Length and count agree here, so only the range check can refuse the write: 99 + 2 exceeds
    // 100.
    QTest::newRow("runs past the end") << chunk(99, 2, 2);
    QTest::newRow("count 0") << chunk(10, 0, 0);
    // Carries only 31 entries because 32 would need 2 + 256 data bytes, more than the frame's
    // length byte can express.
    QTest::newRow("count 32") << chunk(0, 32, 31);
    QTest::newRow("start only") << QByteArray(1, '\0');
    QTest::newRow("no data") << QByteArray();
}

void tst_SimModules::badTableWrite()
{
    QFETCH(QByteArray, data);

    Bench bench;
    const QByteArray before = bench.temp()->table();
    QCOMPARE(before.size(), 800);
    QCOMPARE(bench.ask(tempAddress, 41, data), QByteArray());
    // Compares the full 800 bytes, so a write that stored some entries before being refused would
    // fail too.
    QCOMPARE(bench.temp()->table(), before);
}

void tst_SimModules::seedDeterminism_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArrayList>("setup");
    QTest::addColumn<int>("command");

    // The rows pick readings that contain noise. A noiseless value, such as the voltage of a
    // shorted detector, would be the same for both seeds and fail the test.
    QTest::newRow("sspd record near critical") << int(sspdAddress) << QByteArrayList{setMicroamps(18)} << 16;
    QTest::newRow("sspd latched voltage") << int(sspdAddress) << QByteArrayList{setMicroamps(30)} << 19;
    QTest::newRow("temp record") << int(tempAddress) << QByteArrayList{onOff(25, true)} << 16;
    QTest::newRow("temp with commutator off") << int(tempAddress) << QByteArrayList{} << 21;
}

void tst_SimModules::seedDeterminism()
{
    QFETCH(int, address);
    QFETCH(QByteArrayList, setup);
    QFETCH(int, command);

    constexpr int readings = 20;
    // Builds a new Bench for each call, so the two runs with seed 42 share nothing but the seed
    // and the requests.
    auto sequence = [&](quint32 seed) {
        Bench bench(seed);
        bench.run(quint8(address), setup);
        QByteArrayList answers;
        for (int i = 0; i < readings; ++i)
            answers << bench.ask(quint8(address), quint8(command));
        return answers;
    };
    const QByteArrayList first = sequence(42);
    QCOMPARE(sequence(42), first);
    QVERIFY(sequence(43) != first);
    // Successive readings are not all alike.
    QVERIFY(first.count(first.first()) < readings);
}

void tst_SimModules::splitFrames_data()
{
    // The stream is fed in pieces of this size; a last shorter piece ends it.
    QTest::addColumn<int>("piece");

    QTest::newRow("byte by byte") << 1;
    QTest::newRow("two bytes") << 2;
    QTest::newRow("header sized") << 3;
    // The write frame is 85 bytes and the whole stream 90. Pieces of 42 end at 42, 84 and 90, so
    // the last one completes both frames and one call must return both answers.
    QTest::newRow("cut inside the first frame's data") << 42;
    // The 86th byte is the first of the read frame. It must stay in the buffer until the other
    // four arrive.
    QTest::newRow("first frame and a byte") << 86;
}

void tst_SimModules::splitFrames()
{
    QFETCH(int, piece);

    // A table write (3 + 2 + 80 bytes) followed by a read of the same chunk.
    QByteArray entries(80, '\0');
    // The bytes run from 0xc0 to 0xff and then from 0x00 to 0x0f, so the data includes zero and
    // the CR and LF codes. None of them may end the frame early or be taken for a text line.
    for (int i = 0; i < entries.size(); ++i)
        entries[i] = static_cast<char>(0xc0 + i);
    // Start 20 and count 10; the explicit length keeps the two bytes independent of any
    // terminator.
    const QByteArray chunkHeader("\x14\x0a", 2);
    const QByteArray writeFrame = frame(tempAddress, 41, chunkHeader + entries);
    const QByteArray readFrame = frame(tempAddress, 40, chunkHeader);
    const QByteArray stream = writeFrame + readFrame;
    const QByteArray writeAnswer = frame(tempAddress, 41);
    const QByteArray readAnswer = frame(tempAddress, 40, entries);

    Bench bench;
    QByteArray buffer;
    QByteArray out;
    for (int fed = 0; fed < stream.size(); fed += piece) {
        // The buffer lives across calls: handleIncoming removes completed requests and leaves an
        // unfinished one for the next piece to extend.
        buffer.append(stream.mid(fed, piece));
        const int end = qMin(fed + piece, int(stream.size()));
        const QByteArray answers = bench.sim.handleIncoming(buffer);
        // An answer comes exactly when its request is complete.
        QByteArray expected;
        // True only for the piece that carries the write frame's last byte: it begins before the
        // end of the frame and reaches or passes it.
        if (end >= writeFrame.size() && fed < writeFrame.size())
            expected += writeAnswer;
        if (end == stream.size())
            expected += readAnswer;
        QCOMPARE(answers, expected);
        out.append(answers);
    }
    QVERIFY(buffer.isEmpty());
    QCOMPARE(out, writeAnswer + readAnswer);
    // 20 * 8 is the byte offset of the chunk's first entry, which shows that the data was stored
    // in the right place and not just echoed.
    QCOMPARE(bench.temp()->table().mid(20 * 8, 80), entries);
}

void tst_SimModules::textAndFramesInOneBuffer()
{
    Bench bench;
    const QString list = QStringLiteral("SLOT0:ADDR=3:TYPE=ZR7SDM0V1<br>SLOT1:ADDR=7:TYPE=ZR7TDM0V1<br>"
                                        "SLOT2:ADDR=9:TYPE=ZR9XXM0V1");
    QCOMPARE(bench.sim.moduleListText(), list);

    // A text line between two binary frames checks that the reader finds where each kind ends. The
    // answers come back in the order of the requests, and the list is sent as bare text without a
    // frame header.
    QByteArray buffer = frame(sspdAddress, 21) + QByteArray("SYST:DEVL ?\r\n") + frame(tempAddress, 24);
    const QByteArray out = bench.sim.handleIncoming(buffer);
    QVERIFY(buffer.isEmpty());
    QCOMPARE(out, frame(sspdAddress, 21, le32(SimSspdModule::powerUpStatus)) + list.toUtf8()
                 + frame(tempAddress, 24, le32(0)));
}

void tst_SimModules::listQueryLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("answered");

    QTest::newRow("with CR LF") << QByteArray("SYST:DEVL ?\r\n") << true;
    QTest::newRow("LF only, blanks around") << QByteArray("SYST:DEVL ? \t\n") << true;
    // The blank before the question mark is part of the query, while blanks after it are
    // tolerated.
    QTest::newRow("no blank before ?") << QByteArray("SYST:DEVL?\r\n") << false;
    QTest::newRow("another query") << QByteArray("SYST:ERR ?\r\n") << false;
    // The length is given because the constructor would otherwise stop at the zero byte and drop
    // what follows. The comparison must not stop there either.
    QTest::newRow("more after a zero byte") << QByteArray("SYST:DEVL ?\0x\r\n", 15) << false;
    // Byte 0xa0 counts as a space once decoded to a QString, so trimming decoded text would accept
    // this line; only ASCII blanks may be dropped.
    QTest::newRow("Latin-1 no-break space") << QByteArray("SYST:DEVL ?\xa0\r\n") << false;
}

void tst_SimModules::listQueryLines()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, answered);

    Bench bench;
    // A copy, since handleIncoming consumes its argument. Lines that are not answered must be
    // removed too, or they would stand in front of the next request.
    QByteArray buffer = line;
    const QByteArray out = bench.sim.handleIncoming(buffer);
    QVERIFY(buffer.isEmpty());
    QCOMPARE(out, answered ? bench.sim.moduleListText().toUtf8() : QByteArray());
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_SimModules)
#include "tst_simmodules.moc"
