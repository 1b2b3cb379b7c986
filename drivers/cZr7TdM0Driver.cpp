/*
 * Keeps the temperature module's last answers in holders, switches its commutator and moves the
 * temperature table in chunks. Requests go out through the holders or the methods here, and
 * answers arrive in pMsgReceived, which updates a record and its single-value holders together and
 * then emits a signal. The table transfer is a blocking loop that shares its position, chunk size
 * and reading flag with pMsgReceived: the loop sets them before a request, and the handler uses
 * them to decide where an answer's entries go. They must therefore stay unchanged while an answer
 * is awaited.
 */
#include "cZr7TdM0Driver.h"

#include "RecordDecode.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr quint8 commutatorOnByte = 1;
constexpr quint8 commutatorOffByte = 0;
constexpr quint8 commutatorDataLength = 1;
// The commutator answer carries its state in byte 0 of four.
constexpr quint8 commutatorAnswerLength = 4;
// A chunk request starts with the start index and the entry count.
constexpr int chunkHeaderSize = 2;
// Held as an int (8) so that the byte counts below are computed and compared as plain ints.
constexpr int entrySize = sizeof(ZR7TDM0V1_TempTableEntry_t);
// Sizes both pairFields and the holder list in pMsgReceived, which must keep the same order
// because one index serves both.
constexpr int pairCount = 6;

// With 8 bytes an entry a chunk can have at most 31 entries: 2 + 31 * 8 = 250, while 32 entries
// would need 258 and overflow the one-byte data length.
static_assert(chunkHeaderSize + cZr7TdM0Driver::tempTableChunkSize * entrySize <= 255,
              "a table chunk fits into one frame");
// The position also has to hold the table size itself, which it reaches after the last chunk. With
// 256 entries it would wrap to 0 and the transfer loop would start over.
static_assert(cZr7TdM0Driver::tempTableSize <= 255, "the start index fits into one byte");

// The record's pairs in the module's order: pair n answers to code 28 + 2n.
constexpr CoeffPair_t ZR7TDM0V1_EEPROM_Const_t::*pairFields[pairCount] = {
    &ZR7TDM0V1_EEPROM_Const_t::tempSensorCurrentAdcCoeff, &ZR7TDM0V1_EEPROM_Const_t::tempSensorCurrentDacCoeff,
    &ZR7TDM0V1_EEPROM_Const_t::tempSensorVoltageCoeff,    &ZR7TDM0V1_EEPROM_Const_t::pressSensorVoltagePCoeff,
    &ZR7TDM0V1_EEPROM_Const_t::pressSensorVoltageNCoeff,  &ZR7TDM0V1_EEPROM_Const_t::pressSensorCoeff,
};

using RecordDecode::storeField;
using RecordDecode::takeExact;

} // namespace

// The holders only store the pointer to this driver, so nothing is sent during construction. They
// start at T{}, which means zero readings and a commutator shown as off until the module answers.
cZr7TdM0Driver::cZr7TdM0Driver(QObject *parent)
    : AbstractDriver(parent),
      mDeviceData(new DeviceValue<ZR7TDM0V1_Data_t>(this, codeData)),
      mTemperature(new DeviceValue<float>(this, codeTemperature)),
      mPressure(new DeviceValue<float>(this, codePressure)),
      mTempSensorCurrent(new DeviceValue<float>(this, codeTempSensorCurrent)),
      mTempSensorVoltage(new DeviceValue<float>(this, codeTempSensorVoltage)),
      mPressSensorVoltageP(new DeviceValue<float>(this, codePressSensorVoltageP)),
      mPressSensorVoltageN(new DeviceValue<float>(this, codePressSensorVoltageN)),
      mCommutatorOn(new DeviceValue<bool>(this, codeCommutatorOn, false)),
      mEepromConst(new DeviceValue<ZR7TDM0V1_EEPROM_Const_t>(this, codeEepromConst)),
      mTempSensorCurrentAdcCoeff(new DeviceValue<CoeffPair_t>(this, codeTempSensorCurrentAdcCoeff)),
      mTempSensorCurrentDacCoeff(new DeviceValue<CoeffPair_t>(this, codeTempSensorCurrentDacCoeff)),
      mTempSensorVoltageCoeff(new DeviceValue<CoeffPair_t>(this, codeTempSensorVoltageCoeff)),
      mPressSensorVoltagePCoeff(new DeviceValue<CoeffPair_t>(this, codePressSensorVoltagePCoeff)),
      mPressSensorVoltageNCoeff(new DeviceValue<CoeffPair_t>(this, codePressSensorVoltageNCoeff)),
      mPressSensorCoeff(new DeviceValue<CoeffPair_t>(this, codePressSensorCoeff))
{
}

// Pointers obtained from the getters end here, since the driver owns the holders. A holder added
// to the constructor needs its delete here too.
cZr7TdM0Driver::~cZr7TdM0Driver()
{
    delete mDeviceData;
    delete mTemperature;
    delete mPressure;
    delete mTempSensorCurrent;
    delete mTempSensorVoltage;
    delete mPressSensorVoltageP;
    delete mPressSensorVoltageN;
    delete mCommutatorOn;
    delete mEepromConst;
    delete mTempSensorCurrentAdcCoeff;
    delete mTempSensorCurrentDacCoeff;
    delete mTempSensorVoltageCoeff;
    delete mPressSensorVoltagePCoeff;
    delete mPressSensorVoltageNCoeff;
    delete mPressSensorCoeff;
}

DeviceValue<ZR7TDM0V1_Data_t> *cZr7TdM0Driver::deviceData() const { return mDeviceData; }
DeviceValue<float> *cZr7TdM0Driver::temperature() const { return mTemperature; }
DeviceValue<float> *cZr7TdM0Driver::pressure() const { return mPressure; }
DeviceValue<float> *cZr7TdM0Driver::tempSensorCurrent() const { return mTempSensorCurrent; }
DeviceValue<float> *cZr7TdM0Driver::tempSensorVoltage() const { return mTempSensorVoltage; }
DeviceValue<float> *cZr7TdM0Driver::pressSensorVoltageP() const { return mPressSensorVoltageP; }
DeviceValue<float> *cZr7TdM0Driver::pressSensorVoltageN() const { return mPressSensorVoltageN; }
DeviceValue<bool> *cZr7TdM0Driver::commutatorOn() const { return mCommutatorOn; }
DeviceValue<ZR7TDM0V1_EEPROM_Const_t> *cZr7TdM0Driver::eepromConst() const { return mEepromConst; }
DeviceValue<CoeffPair_t> *cZr7TdM0Driver::tempSensorCurrentAdcCoeff() const { return mTempSensorCurrentAdcCoeff; }
DeviceValue<CoeffPair_t> *cZr7TdM0Driver::tempSensorCurrentDacCoeff() const { return mTempSensorCurrentDacCoeff; }
DeviceValue<CoeffPair_t> *cZr7TdM0Driver::tempSensorVoltageCoeff() const { return mTempSensorVoltageCoeff; }
DeviceValue<CoeffPair_t> *cZr7TdM0Driver::pressSensorVoltagePCoeff() const { return mPressSensorVoltagePCoeff; }
DeviceValue<CoeffPair_t> *cZr7TdM0Driver::pressSensorVoltageNCoeff() const { return mPressSensorVoltageNCoeff; }
DeviceValue<CoeffPair_t> *cZr7TdM0Driver::pressSensorCoeff() const { return mPressSensorCoeff; }

// Gives direct access to the driver's own table, not a copy. Fill it before sendTempTable;
// receiveTempTable overwrites it chunk by chunk, so after a failed read it can hold new entries
// followed by old ones.
ZR7TDM0V1_TempTableEntry_t *cZr7TdM0Driver::tempTable()
{
    return table;
}

quint8 cZr7TdM0Driver::commutatorByte(bool on)
{
    return on ? commutatorOnByte : commutatorOffByte;
}

// Waits for the answer and returns whether it came. The answer to this write does not touch
// mCommutatorOn, so the held state changes only with a later data or commutator answer.
bool cZr7TdM0Driver::commutatorTurnOn(bool on)
{
    quint8 state = commutatorByte(on);
    sendMsg(codeSetCommutator, commutatorDataLength, &state);
    return waitingAnswer();
}

bool cZr7TdM0Driver::sendTempTable()
{
    return transferTempTable(true);
}

// The flag lets pMsgReceived store table answers only while this call runs. It is cleared after a
// failed transfer as well, so an answer arriving later leaves the table alone.
bool cZr7TdM0Driver::receiveTempTable()
{
    tempTableReading = true;
    const bool complete = transferTempTable(false);
    tempTableReading = false;
    return complete;
}

// Entries confirmed so far. It stands at the table size after a complete transfer, keeps the start
// of the chunk that failed after a broken one, and returns to 0 when the next transfer begins.
int cZr7TdM0Driver::tempTableTransferIndex() const
{
    return tempTableIndex;
}

// Moves the whole table in either direction, one request and one answer at a time. The position
// advances only after a successful answer, so a repeated attempt builds the same chunk again.
// Returns false once the failures are used up; chunks already moved are not undone.
bool cZr7TdM0Driver::transferTempTable(bool writing)
{
    // The failure counter covers the whole transfer: a chunk that did not go
    // through is asked again, but the sixth failed attempt ends the transfer.
    int failures = 0;
    tempTableIndex = 0;
    while (tempTableIndex < tempTableSize) {
        // The last chunk may be shorter: for 100 entries and chunks of, say, 30, the counts are
        // 30, 30, 30 and 10.
        const int count = std::min(tempTableChunkSize, tempTableSize - tempTableIndex);
        // Must be set before sending, because pMsgReceived checks the length of a read answer
        // against it.
        tempTableChunk = static_cast<quint8>(count);

        quint8 frame[chunkHeaderSize + tempTableChunkSize * entrySize];
        frame[0] = tempTableIndex;
        frame[1] = tempTableChunk;
        if (writing) {
            // A write carries the entries after the two header bytes, so 10 entries make 82 bytes;
            // a read request sends the header alone.
            std::memcpy(frame + chunkHeaderSize, table + tempTableIndex, count * entrySize);
            sendMsg(codeWriteTempTable, static_cast<quint8>(chunkHeaderSize + count * entrySize), frame);
        } else {
            sendMsg(codeReadTempTable, chunkHeaderSize, frame);
        }

        // A read chunk is stored by the answer handler only when whole.
        const bool done = waitingAnswer() && (writing || answerLength() == count * entrySize);
        // A write counts as done with its answer, whatever the length. A read must also have
        // brought count * entrySize bytes, the same test the handler applies before storing, so
        // the position does not move past a chunk that was too short to be stored.
        if (done) {
            tempTableIndex = static_cast<quint8>(tempTableIndex + count);
        } else if (++failures > tempTableMaxTimeouts) {
            return false;
        }
    }
    return true;
}

// Frames from another address or outside the code range are refused, and the base class has first
// choice of the rest. A frame that gets past these checks is reported as taken even when its
// length is wrong, in which case the holders, records and table stay as they were.
bool cZr7TdM0Driver::pMsgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data)
{
    if (address != devAddress())
        return false;
    if (AbstractDriver::pMsgReceived(address, command, dataLength, data))
        return true;
    if (command < codeData || command > codeWriteTempTable)
        return false;

    // From here on the frame is this module's, whatever its length.
    switch (command) {
    case codeData: {
        // Uninitialised until takeExact succeeds, so a frame that is not 28 bytes long must leave
        // before the fields are read.
        ZR7TDM0V1_Data_t record;
        if (!takeExact(dataLength, data, record))
            break;
        mDeviceData->updateValue(record);
        mTemperature->updateValue(record.temperature);
        mPressure->updateValue(record.pressure);
        mTempSensorCurrent->updateValue(record.tempSensorCurrent);
        mTempSensorVoltage->updateValue(record.tempSensorVoltage);
        mPressSensorVoltageP->updateValue(record.pressSensorVoltageP);
        mPressSensorVoltageN->updateValue(record.pressSensorVoltageN);
        // The record keeps the raw byte while the holder keeps a bool: a byte of 5 stays 5 in the
        // record and becomes true here.
        mCommutatorOn->updateValue(record.commutatorOn != 0);
        emit dataUpdated(record);
        break;
    }
    case codeTemperature:
    case codePressure:
    case codeTempSensorCurrent:
    case codeTempSensorVoltage:
    case codePressSensorVoltageP:
    case codePressSensorVoltageN: {
        float value;
        if (!takeExact(dataLength, data, value))
            break;
        // Temperature is the starting choice and the tests below replace it. Field and holder must
        // be switched together, otherwise the value would go into one quantity's holder and
        // another quantity's record field.
        float ZR7TDM0V1_Data_t::*field = &ZR7TDM0V1_Data_t::temperature;
        DeviceValue<float> *holder = mTemperature;
        if (command == codePressure) {
            field = &ZR7TDM0V1_Data_t::pressure;
            holder = mPressure;
        } else if (command == codeTempSensorCurrent) {
            field = &ZR7TDM0V1_Data_t::tempSensorCurrent;
            holder = mTempSensorCurrent;
        } else if (command == codeTempSensorVoltage) {
            field = &ZR7TDM0V1_Data_t::tempSensorVoltage;
            holder = mTempSensorVoltage;
        } else if (command == codePressSensorVoltageP) {
            field = &ZR7TDM0V1_Data_t::pressSensorVoltageP;
            holder = mPressSensorVoltageP;
        } else if (command == codePressSensorVoltageN) {
            field = &ZR7TDM0V1_Data_t::pressSensorVoltageN;
            holder = mPressSensorVoltageN;
        }
        emit dataUpdated(storeField(mDeviceData, field, holder, value));
        break;
    }
    case codeCommutatorOn: {
        if (dataLength != commutatorAnswerLength)
            break;
        // storeField does not fit here, as the record field is a quint8 and the holder a bool, so
        // the update is done by hand on a copy of the record. Only byte 0 is used; the other three
        // are not copied into the padding.
        ZR7TDM0V1_Data_t record = mDeviceData->value();
        record.commutatorOn = data[0];
        mCommutatorOn->updateValue(data[0] != 0);
        mDeviceData->updateValue(record);
        emit dataUpdated(record);
        break;
    }
    // Confirms that a write was answered; the held current and commutator state are left for a
    // later read.
    case codeSetTempSensorCurrent:
    case codeSetCommutator:
        emit valueSetted();
        break;
    case codeEepromConst: {
        ZR7TDM0V1_EEPROM_Const_t record;
        if (!takeExact(dataLength, data, record))
            break;
        mEepromConst->updateValue(record);
        mTempSensorCurrentAdcCoeff->updateValue(record.tempSensorCurrentAdcCoeff);
        mTempSensorCurrentDacCoeff->updateValue(record.tempSensorCurrentDacCoeff);
        mTempSensorVoltageCoeff->updateValue(record.tempSensorVoltageCoeff);
        mPressSensorVoltagePCoeff->updateValue(record.pressSensorVoltagePCoeff);
        mPressSensorVoltageNCoeff->updateValue(record.pressSensorVoltageNCoeff);
        mPressSensorCoeff->updateValue(record.pressSensorCoeff);
        emit eepromConstUpdated(record);
        break;
    }
    case codeReadTempTable: {
        // Only the answer to the chunk in flight, and only whole, is stored.
        const int count = tempTableChunk;
        // The answer has no header, so its entries start at data[0] and their place comes from the
        // transfer's own position. For a chunk of 10 at position 90, exactly 80 bytes are accepted
        // and fill entries 90 to 99. The zero test rejects an empty frame when no chunk has been
        // set, and the last test keeps the copy inside the table.
        if (tempTableReading && count != 0 && dataLength == count * entrySize
            && tempTableIndex + count <= tempTableSize)
            std::memcpy(table + tempTableIndex, data, count * entrySize);
        break;
    }
    case codeWriteTempTable:
        break;
    default: {
        // 27 to 39: the odd codes confirm an EEPROM write, the even ones carry one pair.
        if (command % 2 == 1) {
            // One signal serves the whole record and the single pairs, without telling which was
            // written.
            emit eepromConstSetted();
            break;
        }
        CoeffPair_t value;
        if (!takeExact(dataLength, data, value))
            break;
        // Must list the holders in the order of pairFields, or a pair would be stored under one
        // name in the record and another in its holder.
        DeviceValue<CoeffPair_t> *const holders[pairCount] = {
            mTempSensorCurrentAdcCoeff, mTempSensorCurrentDacCoeff, mTempSensorVoltageCoeff,
            mPressSensorVoltagePCoeff,  mPressSensorVoltageNCoeff,  mPressSensorCoeff,
        };
        // Codes 28 to 38 give 0 to 5: for 32, (32 - 28) / 2 = 2 selects the temperature sensor
        // voltage pair in both lists. A new code without its own case would also land here and be
        // read by its parity.
        const int n = (command - codeTempSensorCurrentAdcCoeff) / 2;
        emit eepromConstUpdated(storeField(mEepromConst, pairFields[n], holders[n], value));
        break;
    }
    }
    return true;
}
