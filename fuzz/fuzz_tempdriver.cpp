// The temperature module driver's answer handling and its table transfers:
// frames of any address, code and length, with data in heap blocks of
// exactly their length, fed straight to the handler and as answers to the
// driver's own requests (a table read is the only place where an answer's
// handling depends on what was asked).
//
// Input: the driver's bus address, then operations, one byte each:
//   0 a frame to the handler (see fuzz::readFrame)
//   1 a holder read (next byte picks the holder), answered (fuzz::readReply)
//   2 a holder write of its held value (next byte picks the holder), answered
//   3 the commutator (next byte's low bit), answered
//   4 a table read, each chunk answered
//   5 a table write, each chunk answered
//   6 one table entry filled in: index byte, 8 bytes
//
// Checked after every step: each record agrees with the holders of its
// fields; a signal carries the record as held; a frame the handler declines
// changes nothing; a frame of another code in front of an answer changes
// nothing; every request is answered, so every wait succeeds; the table
// changes only through an answer to the chunk in flight that fills it
// exactly, and a transfer asks for every chunk in order, asks again for a
// chunk whose answer had the wrong size, sends the table as it is and
// succeeds exactly when no more attempts failed than it allows.

#include "drivers/cZr7TdM0Driver.h"
#include "fuzz/DriverFuzzSupport.h"
#include "fuzz/FuzzSupport.h"

#include <algorithm>

namespace {

using fuzz::ByteStream;
using fuzz::sameBytes;
using Entry = ZR7TDM0V1_TempTableEntry_t;

enum Operation : std::uint8_t {
    opFrame,
    opRead,
    opWrite,
    opCommutator,
    opReceiveTable,
    opSendTable,
    opFillEntry,
    operationCount
};

constexpr int writableCount = 15;
constexpr int chunkHeaderSize = 2;
constexpr int entrySize = sizeof(Entry);
constexpr int tableBytes = cZr7TdM0Driver::tempTableSize * entrySize;

QByteArray stateOf(cZr7TdM0Driver &driver)
{
    QByteArray state;
    fuzz::appendBytes(state, driver.deviceData()->value());
    fuzz::appendBytes(state, driver.eepromConst()->value());
    fuzz::appendBytes(state, driver.getUDID()->value());
    state.append(reinterpret_cast<const char *>(driver.tempTable()), tableBytes);
    for (DeviceValue<QString> *text : {driver.getDeviceType(), driver.getModificationVersion(),
                                       driver.getHardwareVersion(), driver.getFirmwareVersion(),
                                       driver.getDeviceDescription()}) {
        state += text->value().toUtf8();
        state += '\0';
    }
    return state;
}

void checkHoldersAgree(const cZr7TdM0Driver &driver)
{
    const ZR7TDM0V1_Data_t data = driver.deviceData()->value();
    ZR_FUZZ_CHECK(sameBytes(data.temperature, driver.temperature()->value()));
    ZR_FUZZ_CHECK(sameBytes(data.pressure, driver.pressure()->value()));
    ZR_FUZZ_CHECK(sameBytes(data.tempSensorCurrent, driver.tempSensorCurrent()->value()));
    ZR_FUZZ_CHECK(sameBytes(data.tempSensorVoltage, driver.tempSensorVoltage()->value()));
    ZR_FUZZ_CHECK(sameBytes(data.pressSensorVoltageP, driver.pressSensorVoltageP()->value()));
    ZR_FUZZ_CHECK(sameBytes(data.pressSensorVoltageN, driver.pressSensorVoltageN()->value()));
    ZR_FUZZ_CHECK((data.commutatorOn != 0) == driver.commutatorOn()->value());

    const ZR7TDM0V1_EEPROM_Const_t eeprom = driver.eepromConst()->value();
    ZR_FUZZ_CHECK(sameBytes(eeprom.tempSensorCurrentAdcCoeff, driver.tempSensorCurrentAdcCoeff()->value()));
    ZR_FUZZ_CHECK(sameBytes(eeprom.tempSensorCurrentDacCoeff, driver.tempSensorCurrentDacCoeff()->value()));
    ZR_FUZZ_CHECK(sameBytes(eeprom.tempSensorVoltageCoeff, driver.tempSensorVoltageCoeff()->value()));
    ZR_FUZZ_CHECK(sameBytes(eeprom.pressSensorVoltagePCoeff, driver.pressSensorVoltagePCoeff()->value()));
    ZR_FUZZ_CHECK(sameBytes(eeprom.pressSensorVoltageNCoeff, driver.pressSensorVoltageNCoeff()->value()));
    ZR_FUZZ_CHECK(sameBytes(eeprom.pressSensorCoeff, driver.pressSensorCoeff()->value()));
}

class Harness
{
public:
    explicit Harness(ByteStream &in) : in(in)
    {
        driver.setDevAddress(in.byte());
        driver.setIOInterface(&unit);
        unit.answerFor = [this](const fuzz::AnsweringUnit::Request &request) {
            ZR_FUZZ_CHECK(request.address == driver.devAddress());
            const std::vector<fuzz::Frame> reply = fuzz::readReply(this->in, driver.devAddress(), request.command);
            if (request.command == cZr7TdM0Driver::codeReadTempTable
                || request.command == cZr7TdM0Driver::codeWriteTempTable)
                expectChunk(request, reply.back());
            return reply;
        };
        unit.stateOf = [this] { return stateOf(driver); };
        QObject::connect(&driver, &cZr7TdM0Driver::dataUpdated, &driver, [this](const ZR7TDM0V1_Data_t &r) {
            ZR_FUZZ_CHECK(sameBytes(r, driver.deviceData()->value()));
        });
        QObject::connect(&driver, &cZr7TdM0Driver::eepromConstUpdated, &driver,
                         [this](const ZR7TDM0V1_EEPROM_Const_t &r) {
                             ZR_FUZZ_CHECK(sameBytes(r, driver.eepromConst()->value()));
                         });
    }

    void run()
    {
        while (!in.atEnd()) {
            switch (in.byte() % operationCount) {
            case opFrame:
                frame();
                break;
            case opRead:
                read(in.byte());
                break;
            case opWrite:
                withHolder(in.byte() % writableCount, [this](auto *holder) { fuzz::writeOne(unit, holder); });
                break;
            case opCommutator:
                commutator(in.byte() & 1);
                break;
            case opReceiveTable:
                transfer(false);
                break;
            case opSendTable:
                transfer(true);
                break;
            case opFillEntry: {
                const int index = in.byte() % cZr7TdM0Driver::tempTableSize;
                const fuzz::Bytes bytes = in.bytes(entrySize);
                std::copy(bytes.begin(), bytes.end(), reinterpret_cast<std::uint8_t *>(driver.tempTable() + index));
                std::copy(bytes.begin(), bytes.end(), reinterpret_cast<std::uint8_t *>(expected + index));
                break;
            }
            }
            checkHoldersAgree(driver);
            ZR_FUZZ_CHECK(std::memcmp(driver.tempTable(), expected, tableBytes) == 0);
        }
    }

private:
    void frame()
    {
        const fuzz::Frame frame = fuzz::readFrame(in, driver.devAddress());
        const fuzz::HeapBytes data(frame.data);
        const QByteArray before = stateOf(driver);
        const bool taken = driver.pMsgReceived(frame.address, frame.command, data.length(), data.data());
        if (frame.address != driver.devAddress())
            ZR_FUZZ_CHECK(!taken);
        if (!taken)
            ZR_FUZZ_CHECK(stateOf(driver) == before);
        // Outside a transfer no chunk is in flight: the table stays as it is
        // (checked against expected by the caller).
    }

    // The chunk asked for (or sent) is the next one, and a write sends the
    // table as it is. A chunk is done when its answer has the right size
    // (a read's count entries exactly, a write's any); otherwise it is asked
    // again and the attempt counts as failed.
    void expectChunk(const fuzz::AnsweringUnit::Request &request, const fuzz::Frame &answer)
    {
        const bool writing = request.command == cZr7TdM0Driver::codeWriteTempTable;
        const int count = std::min(cZr7TdM0Driver::tempTableChunkSize, cZr7TdM0Driver::tempTableSize - nextIndex);
        const std::size_t entriesSent = writing ? count * entrySize : 0;
        ZR_FUZZ_CHECK(request.data.size() == chunkHeaderSize + entriesSent);
        ZR_FUZZ_CHECK(request.data[0] == nextIndex);
        ZR_FUZZ_CHECK(request.data[1] == count);
        if (writing)
            ZR_FUZZ_CHECK(std::memcmp(request.data.data() + chunkHeaderSize, expected + nextIndex, entriesSent) == 0);
        if (!writing && answer.data.size() != std::size_t(count * entrySize)) {
            ++failedAttempts;
            return;
        }
        if (!writing)
            std::memcpy(expected + nextIndex, answer.data.data(), answer.data.size());
        nextIndex += count;
    }

    void transfer(bool writing)
    {
        nextIndex = 0;
        failedAttempts = 0;
        const int before = unit.requestCount;
        const bool complete = writing ? driver.sendTempTable() : driver.receiveTempTable();
        // Every request is answered at once; the transfer gives up after the
        // attempt that exceeds the budget of failed ones.
        ZR_FUZZ_CHECK(complete == (failedAttempts <= cZr7TdM0Driver::tempTableMaxTimeouts));
        ZR_FUZZ_CHECK(complete == (nextIndex == cZr7TdM0Driver::tempTableSize));
        ZR_FUZZ_CHECK(unit.requestCount - before
                      == nextIndex / cZr7TdM0Driver::tempTableChunkSize + failedAttempts);
    }

    // Every holder with a value of its own (the commutator state included:
    // its write code is the commutator switch), through its own type.
    template <class Visit>
    void withHolder(int which, Visit visit)
    {
        switch (which) {
        case 0: visit(driver.deviceData()); break;
        case 1: visit(driver.temperature()); break;
        case 2: visit(driver.pressure()); break;
        case 3: visit(driver.tempSensorCurrent()); break;
        case 4: visit(driver.tempSensorVoltage()); break;
        case 5: visit(driver.pressSensorVoltageP()); break;
        case 6: visit(driver.pressSensorVoltageN()); break;
        case 7: visit(driver.commutatorOn()); break;
        case 8: visit(driver.eepromConst()); break;
        case 9: visit(driver.tempSensorCurrentAdcCoeff()); break;
        case 10: visit(driver.tempSensorCurrentDacCoeff()); break;
        case 11: visit(driver.tempSensorVoltageCoeff()); break;
        case 12: visit(driver.pressSensorVoltagePCoeff()); break;
        case 13: visit(driver.pressSensorVoltageNCoeff()); break;
        default: visit(driver.pressSensorCoeff()); break;
        }
    }

    void read(std::uint8_t which)
    {
        const int pick = which % (writableCount + fuzz::identityCount);
        if (pick < writableCount)
            withHolder(pick, [this](auto *holder) { fuzz::readOne(unit, holder); });
        else
            fuzz::readIdentity(unit, driver, pick - writableCount);
    }

    void commutator(bool on)
    {
        ZR_FUZZ_CHECK(driver.commutatorTurnOn(on));
        ZR_FUZZ_CHECK(unit.lastRequest.command == cZr7TdM0Driver::codeSetCommutator);
        ZR_FUZZ_CHECK(unit.lastRequest.data == fuzz::Bytes{quint8(on ? 1 : 0)});
    }

    ByteStream &in;
    fuzz::AnsweringUnit unit;
    cZr7TdM0Driver driver;
    Entry expected[cZr7TdM0Driver::tempTableSize] = {};
    int nextIndex = 0;
    int failedAttempts = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ByteStream in(data, size);
    Harness harness(in);
    harness.run();
    return 0;
}
