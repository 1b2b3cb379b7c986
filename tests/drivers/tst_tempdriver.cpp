/*
 * Checks cZr7TdM0Driver in two ways: with single frames handed straight to the driver, and with
 * whole exchanges over loopback against the module that TableModule plays. The frame tests seed a
 * driver, deliver one frame and compare the signals, both records and the temperature table. The
 * exchange tests prepare the state of one or both sides, make one call on the driver and compare
 * the result with the requests the peer has recorded. TableModule can stay silent or answer a
 * chunk with the wrong size, which exercises the repeat rules of a table transfer. Its start() has
 * to succeed before its driver is used.
 */
#include "DriverTestSupport.h"

#include "drivers/cZr7TdM0Driver.h"
#include "transport/zrTcpSocketIOInterface.h"

#include <QSet>
#include <QSignalSpy>
#include <QtTest>

#include <cstring>
#include <functional>
#include <iterator>
#include <map>

using namespace drivertest;

namespace {

constexpr quint8 moduleAddress = 0x07;
constexpr quint8 otherAddress = 0x08;
constexpr int tableSize = cZr7TdM0Driver::tempTableSize;
constexpr int entrySize = sizeof(ZR7TDM0V1_TempTableEntry_t);
// The sizes come from the driver and the entry type, but the transfer tests also contain fixed
// numbers: they expect 100 entries of 8 bytes, 800 bytes in all, moved in chunks of ten. A change
// of the table size means changing those too.
constexpr int tableBytes = tableSize * entrySize;

using Data = ZR7TDM0V1_Data_t;
using Eeprom = ZR7TDM0V1_EEPROM_Const_t;

// The signals of the driver, in the order of the spies below.
enum Signal { noSignal = -1, dataUpdated, eepromUpdated, valueSetted, eepromSetted };

// Records the driver holds before each decoding case: every field distinct
// and not zero, the commutator on.
Data seedData()
{
    // Six floats, the commutator byte and three more bytes make 28. The last three have values of
    // their own, so that a write reaching past the commutator byte shows.
    return {290.5f, 1013.0f, 1e-5f, 0.75f, 0.125f, -0.125f, 1, {0xa1, 0xa2, 0xa3}};
}

Eeprom seedEeprom()
{
    // Six pairs of floats make 48 bytes. The values 1 to 12 tell the pair and the place within it.
    return {{{1, 2}}, {{3, 4}}, {{5, 6}}, {{7, 8}}, {{9, 10}}, {{11, 12}}};
}

CoeffPair_t pair(float a, float b)
{
    return {{a, b}};
}

// A table whose entries are all distinct: entry i holds base + i and -(base + i).
QByteArray tablePattern(float base)
{
    // With base 1, entry 3 is 4 and -4. Tests that need an old and a new table take bases far
    // apart: 500 gives 500 to 599 and -1000 gives -1000 to -901, so an old entry cannot pass for a
    // new one.
    QByteArray bytes;
    for (int i = 0; i < tableSize; ++i) {
        const ZR7TDM0V1_TempTableEntry_t entry{{base + i, -(base + i)}};
        bytes += bytesOf(entry);
    }
    return bytes;
}

int byteAt(const QByteArray &bytes, int i)
{
    // The cast matters because char may be signed: the byte 0xc8 must read as 200 and not as -56.
    // As -1 is no byte value, it marks a position past the end.
    return i < bytes.size() ? static_cast<quint8>(bytes.at(i)) : -1;
}

QByteArray tableOf(cZr7TdM0Driver &driver)
{
    // This constructor copies the bytes, so the result is a snapshot that later changes to the
    // driver's table do not touch.
    return QByteArray(reinterpret_cast<const char *>(driver.tempTable()), tableBytes);
}

void setTable(cZr7TdM0Driver &driver, const QByteArray &bytes)
{
    // Reads tableBytes bytes whatever the size of the argument, so the caller must pass a full
    // table, as tablePattern() returns. It fills the driver's memory directly, with no transfer
    // involved.
    std::memcpy(driver.tempTable(), bytes.constData(), tableBytes);
}

// A temperature module on loopback that keeps its own table: it answers
// chunk writes and reads, stays silent for the requests numbered in
// silentRequests (counting from 1) and answers the chunk read at
// shortChunkStart with one entry too few.
struct TableModule
{
    // Members are destroyed in reverse order: the driver first, then the transport it was given,
    // then the peer. Keep this order when adding members.
    ScriptedPeer peer;
    zrTcpSocketIOInterface transport;
    cZr7TdM0Driver driver;
    QByteArray table = QByteArray(tableBytes, '\0');
    QSet<int> silentRequests;
    // No chunk starts at -1, so the wrong-size answers stay off until a test sets a start index.
    int shortChunkStart = -1;
    // How often that chunk is answered with a wrong size; negative: always.
    int shortChunkTimes = -1;
    // The wrong size: one entry short, or with one entry too many.
    bool chunkTooLong = false;
    // Reported when the commutator is read. A switching command does not change it, so a test has
    // to set it by hand.
    quint8 commutatorState = 0;

    bool start()
    {
        // The tests hand this result to ZR_LISTEN_OR_SKIP; on false nothing has been attached and
        // the driver has no transport.
        if (!peer.listen())
            return false;
        peer.attach(transport);
        driver.setDevAddress(moduleAddress);
        driver.setIOInterface(&transport);
        // The script keeps a pointer to this object, which must therefore stay in place for as
        // long as the peer can call it.
        peer.setScript([this](const Frame &request) { return answer(request); });
        return true;
    }

    QByteArray answer(const Frame &request)
    {
        // The request being answered is already in the list, so the first one finds a size of 1.
        // Clearing the list, as commutatorTurnOn() does, starts the numbering again.
        if (silentRequests.contains(peer.requests().size()))
            return QByteArray();
        // Both values are -1 if the request has no data. They matter in the two table branches,
        // whose requests begin with the first entry and the number of entries.
        const int start = byteAt(request.data, 0);
        const int count = byteAt(request.data, 1);
        if (request.command == cZr7TdM0Driver::codeWriteTempTable) {
            // Start 30 and count 10 replace the bytes 240 to 319. replace() also accepts data of
            // another length, which would shift the rest of the table, so the table keeps its size
            // just as long as the payload is count * entrySize bytes.
            table.replace(start * entrySize, count * entrySize, request.data.mid(2));
            return frameBytes(request.address, request.command);
        }
        if (request.command == cZr7TdM0Driver::codeReadTempTable) {
            QByteArray entries = table.mid(start * entrySize, count * entrySize);
            // A positive number counts down to zero, after which the chunk is answered correctly:
            // with 1, the first read is wrong and the second right. A negative number moves away
            // from zero, so the answers stay wrong.
            if (start == shortChunkStart && shortChunkTimes != 0) {
                // The 80 bytes of ten entries become 88 or 72. Both are whole numbers of entries,
                // so the driver cannot find the error by looking for a broken entry; it has to
                // compare with the size it asked for.
                if (chunkTooLong)
                    entries.append(QByteArray(entrySize, '\x55'));
                else
                    entries.chop(entrySize);
                --shortChunkTimes;
            }
            return frameBytes(request.address, request.command, entries);
        }
        // One state byte and three zeros, because the driver accepts a commutator reading of four
        // bytes and drops one of another length.
        if (request.command == cZr7TdM0Driver::codeCommutatorOn)
            return frameBytes(request.address, request.command, QByteArray(1, char(commutatorState)) + QByteArray(3, '\0'));
        // Other commands get an empty confirmation. commutatorTurnOn() depends on this for its
        // code 25.
        return frameBytes(request.address, request.command);
    }

    QList<int> startIndices() const
    {
        QList<int> starts;
        // Repeated requests stay in the list, so a retry shows as the same index again, for
        // example 0, 0, 0, 10.
        for (const Frame &f : peer.requests())
            starts << byteAt(f.data, 0);
        return starts;
    }
};

} // namespace

class tst_TempDriver : public QObject
{
    Q_OBJECT

private:
    // The single-quantity holders agree with the records they belong to.
    static void verifyConsistent(const cZr7TdM0Driver &driver)
    {
        const Data d = driver.deviceData()->value();
        QCOMPARE(driver.temperature()->value(), d.temperature);
        QCOMPARE(driver.pressure()->value(), d.pressure);
        QCOMPARE(driver.tempSensorCurrent()->value(), d.tempSensorCurrent);
        QCOMPARE(driver.tempSensorVoltage()->value(), d.tempSensorVoltage);
        QCOMPARE(driver.pressSensorVoltageP()->value(), d.pressSensorVoltageP);
        QCOMPARE(driver.pressSensorVoltageN()->value(), d.pressSensorVoltageN);
        // The holder is a bool while the record keeps the raw byte, so a 2 or 5 in the record must
        // read as true here.
        QCOMPARE(driver.commutatorOn()->value(), d.commutatorOn != 0);
        const Eeprom e = driver.eepromConst()->value();
        QCOMPARE(bytesOf(driver.tempSensorCurrentAdcCoeff()->value()), bytesOf(e.tempSensorCurrentAdcCoeff));
        QCOMPARE(bytesOf(driver.tempSensorCurrentDacCoeff()->value()), bytesOf(e.tempSensorCurrentDacCoeff));
        QCOMPARE(bytesOf(driver.tempSensorVoltageCoeff()->value()), bytesOf(e.tempSensorVoltageCoeff));
        QCOMPARE(bytesOf(driver.pressSensorVoltagePCoeff()->value()), bytesOf(e.pressSensorVoltagePCoeff));
        QCOMPARE(bytesOf(driver.pressSensorVoltageNCoeff()->value()), bytesOf(e.pressSensorVoltageNCoeff));
        QCOMPARE(bytesOf(driver.pressSensorCoeff()->value()), bytesOf(e.pressSensorCoeff));
    }

private slots:
    void initTestCase()
    {
        // Needed for answers(), which takes the records back out of the QVariant arguments that
        // the spies have stored.
        qRegisterMetaType<ZR7TDM0V1_Data_t>();
        qRegisterMetaType<ZR7TDM0V1_EEPROM_Const_t>();
    }

    void freshHolders_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<int>("code");
        // These are the reading codes. The gaps at 20, 25 and 27 and the odd codes from 29 on are
        // write confirmations, which answers_data() covers.
        const std::pair<const char *, int> holders[] = {
            {"deviceData", 16},
            {"temperature", 17},
            {"pressure", 18},
            {"tempSensorCurrent", 19},
            {"tempSensorVoltage", 21},
            {"pressSensorVoltageP", 22},
            {"pressSensorVoltageN", 23},
            {"commutatorOn", 24},
            {"eepromConst", 26},
            {"tempSensorCurrentAdcCoeff", 28},
            {"tempSensorCurrentDacCoeff", 30},
            {"tempSensorVoltageCoeff", 32},
            {"pressSensorVoltagePCoeff", 34},
            {"pressSensorVoltageNCoeff", 36},
            {"pressSensorCoeff", 38},
        };
        for (const auto &h : holders)
            QTest::newRow(h.first) << QString::fromLatin1(h.first) << h.second;
    }

    // Each holder reads with its module code and holds zero (false) until an answer.
    void freshHolders()
    {
        QFETCH(QString, holder);
        QFETCH(int, code);
        cZr7TdM0Driver driver;
        const std::map<QString, std::pair<int, QByteArray>> holders = {
            {"deviceData", codeAndBytes(driver.deviceData())},
            {"temperature", codeAndBytes(driver.temperature())},
            {"pressure", codeAndBytes(driver.pressure())},
            {"tempSensorCurrent", codeAndBytes(driver.tempSensorCurrent())},
            {"tempSensorVoltage", codeAndBytes(driver.tempSensorVoltage())},
            {"pressSensorVoltageP", codeAndBytes(driver.pressSensorVoltageP())},
            {"pressSensorVoltageN", codeAndBytes(driver.pressSensorVoltageN())},
            {"commutatorOn", codeAndBytes(driver.commutatorOn())},
            {"eepromConst", codeAndBytes(driver.eepromConst())},
            {"tempSensorCurrentAdcCoeff", codeAndBytes(driver.tempSensorCurrentAdcCoeff())},
            {"tempSensorCurrentDacCoeff", codeAndBytes(driver.tempSensorCurrentDacCoeff())},
            {"tempSensorVoltageCoeff", codeAndBytes(driver.tempSensorVoltageCoeff())},
            {"pressSensorVoltagePCoeff", codeAndBytes(driver.pressSensorVoltagePCoeff())},
            {"pressSensorVoltageNCoeff", codeAndBytes(driver.pressSensorVoltageNCoeff())},
            {"pressSensorCoeff", codeAndBytes(driver.pressSensorCoeff())},
        };
        const auto [heldCode, bytes] = holders.at(holder);
        QCOMPARE(heldCode, code);
        QCOMPARE(bytes, QByteArray(bytes.size(), '\0'));
        // The table has no reading code and no row of its own, so its initial zeros are checked
        // along with each holder.
        QCOMPARE(tableOf(driver), QByteArray(tableBytes, '\0'));
    }

    void answers_data()
    {
        QTest::addColumn<quint8>("address");
        QTest::addColumn<quint8>("command");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<int>("emitted");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QByteArray>("eeprom");

        const Data d = seedData();
        const Eeprom e = seedEeprom();
        // The parameters d and e hide the seeds of the same name: here they are the records
        // expected after the frame. The lambda unchanged() below is the one that passes the seeds.
        auto row = [](const char *name, quint8 address, quint8 command, const QByteArray &data, bool handled,
                      Signal emitted, const Data &d, const Eeprom &e) {
            QTest::newRow(name) << address << command << data << handled << int(emitted) << bytesOf(d) << bytesOf(e);
        };
        auto unchanged = [&](const char *name, quint8 address, quint8 command, const QByteArray &data,
                             bool handled, Signal emitted) {
            row(name, address, command, data, handled, emitted, d, e);
        };

        // The data record and its quantities.
        const Data off{4.2f, 900.0f, 2e-5f, 0.5f, 0.25f, -0.25f, 0, {'x', 'y', 'z'}};
        row("16 record, commutator off", moduleAddress, 16, bytesOf(off), true, dataUpdated, off, e);
        const Data onTwo = changed<Data>(off, [](Data &r) { r.commutatorOn = 2; });
        // The byte is stored as received and not reduced to 0 or 1. The three bytes after it are
        // stored as well, since the records are compared byte by byte.
        row("16 record, commutator byte 2", moduleAddress, 16, bytesOf(onTwo), true, dataUpdated, onTwo, e);
        unchanged("16 with 27 bytes", moduleAddress, 16, bytesOf(off).left(27), true, noSignal);
        unchanged("16 with 29 bytes", moduleAddress, 16, bytesOf(off) + 'x', true, noSignal);
        row("17 temperature", moduleAddress, 17, floatBytes(4.2f), true, dataUpdated,
            changed<Data>(d, [](Data &r) { r.temperature = 4.2f; }), e);
        unchanged("17 with 3 bytes", moduleAddress, 17, floatBytes(4.2f).left(3), true, noSignal);
        row("18 pressure", moduleAddress, 18, floatBytes(1.5f), true, dataUpdated,
            changed<Data>(d, [](Data &r) { r.pressure = 1.5f; }), e);
        row("19 sensor current", moduleAddress, 19, floatBytes(3e-6f), true, dataUpdated,
            changed<Data>(d, [](Data &r) { r.tempSensorCurrent = 3e-6f; }), e);
        row("21 sensor voltage", moduleAddress, 21, floatBytes(1.25f), true, dataUpdated,
            changed<Data>(d, [](Data &r) { r.tempSensorVoltage = 1.25f; }), e);
        row("22 pressure voltage P", moduleAddress, 22, floatBytes(2.5f), true, dataUpdated,
            changed<Data>(d, [](Data &r) { r.pressSensorVoltageP = 2.5f; }), e);
        row("23 pressure voltage N", moduleAddress, 23, floatBytes(-2.5f), true, dataUpdated,
            changed<Data>(d, [](Data &r) { r.pressSensorVoltageN = -2.5f; }), e);
        unchanged("23 with 5 bytes", moduleAddress, 23, floatBytes(-2.5f) + 'x', true, noSignal);
        // The length is given because the text begins with a zero byte and would otherwise count
        // as empty. The first byte alone is the state; the three ones after it must not reach the
        // record, which keeps a1, a2 and a3 there.
        row("24 commutator off", moduleAddress, 24, QByteArray("\x00\x01\x01\x01", 4), true, dataUpdated,
            changed<Data>(d, [](Data &r) { r.commutatorOn = 0; }), e);
        row("24 commutator byte 5", moduleAddress, 24, QByteArray("\x05\x00\x00\x00", 4), true, dataUpdated,
            changed<Data>(d, [](Data &r) { r.commutatorOn = 5; }), e);
        // One byte would be enough for the state, yet a reading has to be four bytes long. The
        // command that sets the commutator, in contrast, carries a single byte.
        unchanged("24 with 1 byte", moduleAddress, 24, QByteArray(1, '\0'), true, noSignal);
        unchanged("24 with 5 bytes", moduleAddress, 24, QByteArray(5, '\0'), true, noSignal);

        // The eeprom record and its pairs.
        const Eeprom newEeprom{pair(-1, -2), pair(-3, -4), pair(-5, -6), pair(-7, -8), pair(-9, -10), pair(-11, -12)};
        row("26 eeprom record", moduleAddress, 26, bytesOf(newEeprom), true, eepromUpdated, d, newEeprom);
        unchanged("26 with 47 bytes", moduleAddress, 26, bytesOf(newEeprom).left(47), true, noSignal);
        // Pointers to members in the order of their reading codes. The position decides the code
        // in the loop below, so the order here is part of the test.
        CoeffPair_t Eeprom::*const pairs[] = {&Eeprom::tempSensorCurrentAdcCoeff, &Eeprom::tempSensorCurrentDacCoeff,
                                              &Eeprom::tempSensorVoltageCoeff,    &Eeprom::pressSensorVoltagePCoeff,
                                              &Eeprom::pressSensorVoltageNCoeff,  &Eeprom::pressSensorCoeff};
        for (int n = 0; n < int(std::size(pairs)); ++n) {
            // For n = 2 this gives code 32, the pair 102 and 202, and tempSensorVoltageCoeff as
            // the one member that changes; the last, n = 5, has code 38.
            const quint8 code = static_cast<quint8>(28 + 2 * n);
            const CoeffPair_t value = pair(100.0f + n, 200.0f + n);
            Eeprom expected = e;
            expected.*pairs[n] = value;
            row(qPrintable(QStringLiteral("%1 pair %2").arg(code).arg(n)), moduleAddress, code, bytesOf(value),
                true, eepromUpdated, d, expected);
        }
        unchanged("30 with 7 bytes", moduleAddress, 30, bytesOf(pair(1, 1)).left(7), true, noSignal);

        // Write confirmations: any length, nothing stored.
        unchanged("20 sensor current written", moduleAddress, 20, floatBytes(1.0f), true, valueSetted);
        unchanged("20 empty", moduleAddress, 20, QByteArray(), true, valueSetted);
        unchanged("25 commutator set", moduleAddress, 25, QByteArray(1, '\x01'), true, valueSetted);
        unchanged("25 empty", moduleAddress, 25, QByteArray(), true, valueSetted);
        unchanged("27 eeprom written", moduleAddress, 27, bytesOf(newEeprom), true, eepromSetted);
        // The length alternates: 29, 33 and 37 leave remainder 1 and come empty, while 31, 35 and
        // 39 bring 8 bytes. That is the size of a pair, and it must still not be stored.
        for (quint8 code = 29; code <= 39; code += 2)
            unchanged(qPrintable(QStringLiteral("%1 pair written").arg(code)), moduleAddress, code,
                      QByteArray(code % 4 == 1 ? 0 : 8, 'w'), true, eepromSetted);

        // Table chunks outside a transfer.
        unchanged("41 chunk written", moduleAddress, 41, QByteArray(), true, noSignal);
        unchanged("41 with data", moduleAddress, 41, QByteArray(10, 'x'), true, noSignal);
        // 80 bytes is the right size for a chunk of ten entries, so the missing read request is
        // the reason to leave the table alone.
        unchanged("40 with no read in flight", moduleAddress, 40, QByteArray(80, 'x'), true, noSignal);
        unchanged("40 empty", moduleAddress, 40, QByteArray(), true, noSignal);

        // Frames that are not this module's.
        unchanged("16 from another module", otherAddress, 16, bytesOf(off), false, noSignal);
        unchanged("25 from another module", otherAddress, 25, QByteArray(), false, noSignal);
        // 15 and 42 border the range 16 to 41 that the driver claims in these rows, and 255 is the
        // highest code a byte can hold.
        for (quint8 code : {quint8(13), quint8(14), quint8(15), quint8(42), quint8(255)})
            unchanged(qPrintable(QStringLiteral("code %1").arg(code)), moduleAddress, code, QByteArray(4, '\x01'),
                      false, noSignal);
    }

    void answers()
    {
        QFETCH(quint8, address);
        QFETCH(quint8, command);
        QFETCH(QByteArray, data);
        QFETCH(bool, handled);
        QFETCH(int, emitted);
        QFETCH(QByteArray, record);
        QFETCH(QByteArray, eeprom);

        cZr7TdM0Driver driver;
        driver.setDevAddress(moduleAddress);
        // Seeds both records before the spies are created, so the signals of these two answers do
        // not enter the counts.
        QVERIFY(deliverAnswer(driver, moduleAddress, 16, bytesOf(seedData())));
        QVERIFY(deliverAnswer(driver, moduleAddress, 26, bytesOf(seedEeprom())));

        QSignalSpy spies[] = {
            QSignalSpy(&driver, &cZr7TdM0Driver::dataUpdated),
            QSignalSpy(&driver, &cZr7TdM0Driver::eepromConstUpdated),
            QSignalSpy(&driver, &cZr7TdM0Driver::valueSetted),
            QSignalSpy(&driver, &cZr7TdM0Driver::eepromConstSetted),
        };

        QCOMPARE(deliverAnswer(driver, address, command, data), handled);

        // noSignal is -1 and matches no index, so then all four counts must be zero. A wrong count
        // returns here, before at(0) could reach into an empty spy.
        for (int i = 0; i < int(std::size(spies)); ++i)
            QCOMPARE(spies[i].count(), i == emitted ? 1 : 0);
        QCOMPARE(bytesOf(driver.deviceData()->value()), record);
        QCOMPARE(bytesOf(driver.eepromConst()->value()), eeprom);
        // An update signal carries the whole record as now held.
        if (emitted == dataUpdated)
            QCOMPARE(bytesOf(qvariant_cast<Data>(spies[emitted].at(0).at(0))), record);
        if (emitted == eepromUpdated)
            QCOMPARE(bytesOf(qvariant_cast<Eeprom>(spies[emitted].at(0).at(0))), eeprom);
        verifyConsistent(driver);
        // No row starts a transfer, so the table must still hold the zeros it was created with,
        // also after the frames with codes 40 and 41.
        QCOMPARE(tableOf(driver), QByteArray(tableBytes, '\0'));
    }

    void commutatorTurnOn_data()
    {
        QTest::addColumn<bool>("on");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    // The module confirms; the held state changes only with a later reading.
    void commutatorTurnOn()
    {
        QFETCH(bool, on);
        TableModule module;
        ZR_LISTEN_OR_SKIP(module.start(), "127.0.0.1");
        // The module starts in the state opposite to the one requested. A driver that took over
        // the requested state on the confirmation would then fail the last comparison.
        module.commutatorState = on ? 0 : 1;
        // Brings the held value in line with the module. For the row "off" this is what turns the
        // initial false into true.
        module.driver.commutatorOn()->readSync();
        QCOMPARE(module.driver.commutatorOn()->value(), !on);
        // Drops the read above, so that the list compared below holds the switching command alone.
        module.peer.clearRequests();
        QSignalSpy setted(&module.driver, &cZr7TdM0Driver::valueSetted);

        QVERIFY(module.driver.commutatorTurnOn(on));

        // The extra parentheses keep the commas inside the braces from being taken as further
        // macro arguments. A list of one frame also shows that the driver does not read the state
        // back by itself.
        QCOMPARE(module.peer.requests(), (QList<Frame>{{moduleAddress, 25, QByteArray(1, on ? '\x01' : '\x00')}}));
        QCOMPARE(setted.count(), 1);
        QCOMPARE(module.driver.commutatorOn()->value(), !on);
    }

    void sendTempTableWritesTenChunks()
    {
        TableModule module;
        ZR_LISTEN_OR_SKIP(module.start(), "127.0.0.1");
        const QByteArray entries = tablePattern(1.0f);
        setTable(module.driver, entries);

        QVERIFY(module.driver.sendTempTable());

        const QList<Frame> &requests = module.peer.requests();
        QCOMPARE(requests.size(), 10);
        for (int i = 0; i < requests.size(); ++i) {
            // Chunk 3, for example, starts at entry 30 and carries the bytes 240 to 319 of the
            // table. With the start and count bytes in front, that makes 2 + 80 = 82 bytes.
            const int start = 10 * i;
            QCOMPARE(requests[i].command, quint8(41));
            QCOMPARE(requests[i].data.size(), 82);
            QCOMPARE(int(quint8(requests[i].data[0])), start);
            QCOMPARE(int(quint8(requests[i].data[1])), 10);
            QCOMPARE(requests[i].data.mid(2), entries.mid(start * entrySize, 10 * entrySize));
        }
        // The checks above look at single frames; this one shows that together they fill the
        // module's table without a gap.
        QCOMPARE(module.table, entries);
    }

    void receiveTempTableReadsTenChunks()
    {
        TableModule module;
        ZR_LISTEN_OR_SKIP(module.start(), "127.0.0.1");
        // The driver's own table still holds zeros, so the values compared below can have come
        // from the transfer alone.
        module.table = tablePattern(500.0f);

        QVERIFY(module.driver.receiveTempTable());

        QCOMPARE(tableOf(module.driver), module.table);
        QList<Frame> expected;
        // A read request consists of the first entry and the count. The whole list is compared, so
        // the order of the chunks and the absence of repeats are covered too.
        for (int start = 0; start < tableSize; start += 10)
            expected << Frame{moduleAddress, 40, QByteArray().append(char(start)).append(char(10))};
        QCOMPARE(module.peer.requests(), expected);
    }

    void strayChunkAfterTransferStoresNothing()
    {
        TableModule module;
        ZR_LISTEN_OR_SKIP(module.start(), "127.0.0.1");
        module.table = tablePattern(500.0f);
        QVERIFY(module.driver.receiveTempTable());

        // The chunk has the right size and a code the driver has just been accepting, but other
        // values. The driver still claims the frame, so the end of the transfer must be what keeps
        // it out of the table.
        QVERIFY(deliver(module.driver, moduleAddress, 40, tablePattern(-1.0f).left(10 * entrySize)));
        QCOMPARE(tableOf(module.driver), module.table);
    }

    // A chunk answered with 72 or 88 bytes instead of 80 did not go through:
    // it is asked again, and the attempt counts against the transfer.
    // Answered wrong every time, the transfer fails at that chunk, which
    // keeps its old entries.
    void wrongSizedChunkIsAskedAgain_data()
    {
        QTest::addColumn<int>("shortTimes");
        QTest::addColumn<bool>("tooLong");
        QTest::addColumn<bool>("complete");
        QTest::newRow("short once") << 1 << false << true;
        // The limit of what a transfer survives: five wrong answers use up the allowance, and the
        // sixth request brings the right one.
        QTest::newRow("short five times") << 5 << false << true;
        // The -1 goes to shortChunkTimes, where it keeps the answers wrong for as long as the
        // driver asks.
        QTest::newRow("short every time") << -1 << false << false;
        QTest::newRow("long once") << 1 << true << true;
        QTest::newRow("long every time") << -1 << true << false;
    }

    void wrongSizedChunkIsAskedAgain()
    {
        QFETCH(int, shortTimes);
        QFETCH(bool, tooLong);
        QFETCH(bool, complete);
        TableModule module;
        ZR_LISTEN_OR_SKIP(module.start(), "127.0.0.1");
        const QByteArray old = tablePattern(-1000.0f);
        // Old entries that are not zero make it visible whether the failed chunk and those after
        // it were left alone or cleared.
        setTable(module.driver, old);
        module.table = tablePattern(500.0f);
        module.shortChunkStart = 30;
        module.shortChunkTimes = shortTimes;
        module.chunkTooLong = tooLong;

        QCOMPARE(module.driver.receiveTempTable(), complete);

        QByteArray expected = module.table;
        QList<int> starts{0, 10, 20};
        // One wrong answer leads to two requests for the chunk, five lead to six. A transfer that
        // fails has made the first request and tempTableMaxTimeouts repeats; shortTimes is -1 in
        // that case and does not enter the count.
        const int attempts = complete ? shortTimes + 1 : cZr7TdM0Driver::tempTableMaxTimeouts + 1;
        for (int i = 0; i < attempts; ++i)
            starts << 30;
        if (complete) {
            starts << 40 << 50 << 60 << 70 << 80 << 90;
        } else {
            // Entries 0 to 29 had arrived and stay new. From byte 240 on, 70 entries or 560 bytes
            // are the old ones, as the later chunks were not requested.
            expected.replace(30 * entrySize, 70 * entrySize, old.mid(30 * entrySize));
            // After a failure the driver still tells where it stopped and how long the last answer
            // was, here 72 or 88 bytes, so a caller can tell a wrong size from silence.
            QCOMPARE(module.driver.tempTableTransferIndex(), 30);
            QCOMPARE(module.driver.answerLength(), (tooLong ? 11 : 9) * entrySize);
        }
        QCOMPARE(tableOf(module.driver), expected);
        QCOMPARE(module.startIndices(), starts);
    }

    // Six silent requests spread over four chunks: after the fifth timeout the
    // transfer still goes on, the sixth ends it.
    void sixthTimeoutEndsTransfer()
    {
        TableModule module;
        ZR_LISTEN_OR_SKIP(module.start(), "127.0.0.1");
        setTable(module.driver, tablePattern(1.0f));
        // Requests 1 and 2 lose chunk 0 twice; 4, 6, 8 and 10 lose the first attempt at 10, 20, 30
        // and 40. Request 10 is the sixth timeout, so chunk 40 gets no second attempt. The
        // timeouts add up over the whole transfer, and the good answers in between do not reset
        // the count.
        module.silentRequests = {1, 2, 4, 6, 8, 10};

        QVERIFY(!module.driver.sendTempTable());

        QCOMPARE(module.startIndices(), (QList<int>{0, 0, 0, 10, 10, 20, 20, 30, 30, 40}));
        // A repeat carries the full chunk again, with start, count and 80 bytes of entries, so the
        // module needs nothing from the lost attempt.
        for (const Frame &f : module.peer.requests())
            QCOMPARE(f.data.size(), 82);
    }
};

QTEST_GUILESS_MAIN(tst_TempDriver)
#include "tst_tempdriver.moc"
