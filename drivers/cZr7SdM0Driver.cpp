/*
 * Turns the answers of one module into held values and signals, and sends its switch commands.
 * Each quantity has a DeviceValue holder that sends requests through this driver, and the answer
 * comes back through pMsgReceived, where the holders are filled. The data, parameter and EEPROM
 * groups each keep a whole record plus one holder per field. An answer of the right length, for a
 * record or a single field, updates both before the signal goes out, so a directly connected slot
 * finds them in agreement. Write answers change no holder, so a written value shows up only after
 * a later read.
 */
#include "cZr7SdM0Driver.h"

#include "RecordDecode.h"

namespace {

constexpr quint8 switchOn = 1;
constexpr quint8 switchOff = 0;
constexpr quint8 switchDataLength = 1;

using RecordDecode::storeField;
using RecordDecode::takeExact;

} // namespace

// Passing this during construction works because a holder only stores the pointer; nothing is sent
// until one of its request methods is called. The code given is the read code, and writeRequest
// adds 1 to it: the current is read with 17 and written with 18, the parameter record with 29 and
// 30. Until the first answer a holder has T{}, so a float reads 0 and cannot be told from a
// measured zero.
cZr7SdM0Driver::cZr7SdM0Driver(QObject *parent)
    : AbstractDriver(parent),
      mDeviceData(new DeviceValue<ZR7SDM0V1_Data_t>(this, codeData)),
      mCurrent(new DeviceValue<float>(this, codeCurrent)),
      mVoltage(new DeviceValue<float>(this, codeVoltage)),
      mCounts(new DeviceValue<float>(this, codeCounts)),
      mDeviceStatus(new DeviceValue<quint32>(this, codeStatus)),
      mDeviceParams(new DeviceValue<ZR7SDM0V1_Param_t>(this, codeParams)),
      mCmpReferenceLevel(new DeviceValue<float>(this, codeCmpReferenceLevel)),
      mTimeConst(new DeviceValue<float>(this, codeTimeConst)),
      mAutoResetThreshold(new DeviceValue<float>(this, codeAutoResetThreshold)),
      mAutoResetTimeOut(new DeviceValue<float>(this, codeAutoResetTimeOut)),
      mAutoResetAlarmsCounts(new DeviceValue<qint32>(this, codeAutoResetAlarmsCounts)),
      mEepromConst(new DeviceValue<ZR7SDM0V1_EEPROM_Const_t>(this, codeEepromConst)),
      mCurrentAdcCoeff(new DeviceValue<CoeffPair_t>(this, codeCurrentAdcCoeff)),
      mVoltageAdcCoeff(new DeviceValue<CoeffPair_t>(this, codeVoltageAdcCoeff)),
      mCurrentDacCoeff(new DeviceValue<CoeffPair_t>(this, codeCurrentDacCoeff)),
      mCmpReferenceCoeff(new DeviceValue<CoeffPair_t>(this, codeCmpReferenceCoeff))
{
}

// The driver owns the holders, so pointers handed out by the getters end with it. Holders do not
// refer to one another and do not touch the driver when destroyed, so the order is free. A new
// holder needs a line here as well as in the constructor.
cZr7SdM0Driver::~cZr7SdM0Driver()
{
    delete mDeviceData;
    delete mCurrent;
    delete mVoltage;
    delete mCounts;
    delete mDeviceStatus;
    delete mDeviceParams;
    delete mCmpReferenceLevel;
    delete mTimeConst;
    delete mAutoResetThreshold;
    delete mAutoResetTimeOut;
    delete mAutoResetAlarmsCounts;
    delete mEepromConst;
    delete mCurrentAdcCoeff;
    delete mVoltageAdcCoeff;
    delete mCurrentDacCoeff;
    delete mCmpReferenceCoeff;
}

// The getters hand out the driver's own holders, not copies: a caller sees later answers through
// the same pointer and must not delete it.
DeviceValue<ZR7SDM0V1_Data_t> *cZr7SdM0Driver::deviceData() const { return mDeviceData; }
DeviceValue<float> *cZr7SdM0Driver::current() const { return mCurrent; }
DeviceValue<float> *cZr7SdM0Driver::voltage() const { return mVoltage; }
DeviceValue<float> *cZr7SdM0Driver::counts() const { return mCounts; }
DeviceValue<quint32> *cZr7SdM0Driver::deviceStatus() const { return mDeviceStatus; }
DeviceValue<ZR7SDM0V1_Param_t> *cZr7SdM0Driver::deviceParams() const { return mDeviceParams; }
DeviceValue<float> *cZr7SdM0Driver::cmpReferenceLevel() const { return mCmpReferenceLevel; }
DeviceValue<float> *cZr7SdM0Driver::timeConst() const { return mTimeConst; }
DeviceValue<float> *cZr7SdM0Driver::autoResetThreshold() const { return mAutoResetThreshold; }
DeviceValue<float> *cZr7SdM0Driver::autoResetTimeOut() const { return mAutoResetTimeOut; }
DeviceValue<qint32> *cZr7SdM0Driver::autoResetAlarmsCounts() const { return mAutoResetAlarmsCounts; }
DeviceValue<ZR7SDM0V1_EEPROM_Const_t> *cZr7SdM0Driver::eepromConst() const { return mEepromConst; }
DeviceValue<CoeffPair_t> *cZr7SdM0Driver::currentAdcCoeff() const { return mCurrentAdcCoeff; }
DeviceValue<CoeffPair_t> *cZr7SdM0Driver::voltageAdcCoeff() const { return mVoltageAdcCoeff; }
DeviceValue<CoeffPair_t> *cZr7SdM0Driver::currentDacCoeff() const { return mCurrentDacCoeff; }
DeviceValue<CoeffPair_t> *cZr7SdM0Driver::cmpReferenceCoeff() const { return mCmpReferenceCoeff; }

quint8 cZr7SdM0Driver::switchByte(bool on)
{
    return on ? switchOn : switchOff;
}

// Does not wait for the answer; pMsgReceived emits valueSetted when it comes. The status holder
// keeps its old bits until a data or status answer brings new ones.
void cZr7SdM0Driver::sendSwitch(quint8 command, bool value)
{
    quint8 state = switchByte(value);
    sendMsg(command, switchDataLength, &state);
}

void cZr7SdM0Driver::setShortEnable(bool value) { sendSwitch(codeShortEnable, value); }
void cZr7SdM0Driver::setAmpEnable(bool value) { sendSwitch(codeAmpEnable, value); }
void cZr7SdM0Driver::setRfKeyEnable(bool value) { sendSwitch(codeRfKeyEnable, value); }
void cZr7SdM0Driver::setCmpLatchEnable(bool value) { sendSwitch(codeCmpLatchEnable, value); }
void cZr7SdM0Driver::setCounterEnable(bool value) { sendSwitch(codeCounterEnable, value); }
void cZr7SdM0Driver::setAutoResetEnable(bool value) { sendSwitch(codeAutoResetEnable, value); }

// The address, the base class and the code range 16 to 50 decide whether the frame is taken. Past
// them the result is true even for a wrong length, but then no holder changes and no signal goes
// out. Write answers are sorted out first, so the second switch deals with read answers.
bool cZr7SdM0Driver::pMsgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data)
{
    if (address != devAddress())
        return false;
    // The base class looks first, so a frame it takes never reaches the holders below.
    if (AbstractDriver::pMsgReceived(address, command, dataLength, data))
        return true;
    if (command < codeData || command > codeLast)
        return false;

    // From here on the frame is this module's, whatever its length.
    switch (command) {
    // These are listed by name because parity does not tell reads from writes below code 29: 23,
    // 25 and 27 are odd writes, while 16 and 20 are even reads. The signal has no argument, so a
    // listener cannot tell which of the commands was confirmed.
    case codeSetCurrent:
    case codeSetStatus:
    case codeShortEnable:
    case codeAmpEnable:
    case codeRfKeyEnable:
    case codeCmpLatchEnable:
    case codeCounterEnable:
    case codeAutoResetEnable:
        emit valueSetted();
        return true;
    default:
        break;
    }
    // The remaining write answers are the even codes from the parameter record on.
    if (command >= codeSetParams && command % 2 == 0) {
        // Codes 30 to 40 take the first branch and 42 to 50 the second: 34 confirms the time
        // constant, 44 the current ADC pair.
        if (command < codeSetEepromConst)
            emit paramsSetted();
        else
            emit eepromConstSetted();
        return true;
    }

    switch (command) {
    case codeData: {
        // The record is uninitialised until takeExact fills it, so a length other than 16 must
        // leave before a field is used.
        ZR7SDM0V1_Data_t record;
        if (!takeExact(dataLength, data, record))
            break;
        mDeviceData->updateValue(record);
        mCurrent->updateValue(record.current);
        mVoltage->updateValue(record.voltage);
        mCounts->updateValue(record.counts);
        mDeviceStatus->updateValue(record.status);
        emit dataUpdated(record);
        break;
    }
    case codeCurrent:
    case codeVoltage:
    case codeCounts: {
        float value;
        if (!takeExact(dataLength, data, value))
            break;
        // Code 17 is the starting choice and the tests replace it for 19 and 20. Field and holder
        // must change as a pair, or the record and the single holder would disagree. An answer to
        // code 19 holding 1.5 sets mVoltage and the record's voltage to 1.5 and leaves current,
        // counts and status alone.
        float ZR7SDM0V1_Data_t::*field = &ZR7SDM0V1_Data_t::current;
        DeviceValue<float> *holder = mCurrent;
        if (command == codeVoltage) {
            field = &ZR7SDM0V1_Data_t::voltage;
            holder = mVoltage;
        } else if (command == codeCounts) {
            field = &ZR7SDM0V1_Data_t::counts;
            holder = mCounts;
        }
        // The signal carries the whole record although one field is fresh; the others date from
        // earlier answers, or are still zero.
        emit dataUpdated(storeField(mDeviceData, field, holder, value));
        break;
    }
    case codeStatus: {
        quint32 value;
        if (takeExact(dataLength, data, value))
            emit dataUpdated(storeField(mDeviceData, &ZR7SDM0V1_Data_t::status, mDeviceStatus, value));
        break;
    }
    case codeParams: {
        ZR7SDM0V1_Param_t record;
        if (!takeExact(dataLength, data, record))
            break;
        mDeviceParams->updateValue(record);
        mCmpReferenceLevel->updateValue(record.cmpReferenceLevel);
        mTimeConst->updateValue(record.timeConst);
        mAutoResetThreshold->updateValue(record.autoResetThreshold);
        mAutoResetTimeOut->updateValue(record.autoResetTimeOut);
        mAutoResetAlarmsCounts->updateValue(record.autoResetAlarmsCounts);
        emit paramsUpdated(record);
        break;
    }
    case codeCmpReferenceLevel:
    case codeTimeConst:
    case codeAutoResetThreshold:
    case codeAutoResetTimeOut: {
        float value;
        if (!takeExact(dataLength, data, value))
            break;
        // Same pairing as for the data fields, with code 31 as the starting choice and 33, 35 and
        // 37 replacing it.
        float ZR7SDM0V1_Param_t::*field = &ZR7SDM0V1_Param_t::cmpReferenceLevel;
        DeviceValue<float> *holder = mCmpReferenceLevel;
        if (command == codeTimeConst) {
            field = &ZR7SDM0V1_Param_t::timeConst;
            holder = mTimeConst;
        } else if (command == codeAutoResetThreshold) {
            field = &ZR7SDM0V1_Param_t::autoResetThreshold;
            holder = mAutoResetThreshold;
        } else if (command == codeAutoResetTimeOut) {
            field = &ZR7SDM0V1_Param_t::autoResetTimeOut;
            holder = mAutoResetTimeOut;
        }
        emit paramsUpdated(storeField(mDeviceParams, field, holder, value));
        break;
    }
    case codeAutoResetAlarmsCounts: {
        // Kept apart from the float parameters because this one is a qint32. Both types are 4
        // bytes long, so the length test would not notice a mix-up.
        qint32 value;
        if (takeExact(dataLength, data, value))
            emit paramsUpdated(storeField(mDeviceParams, &ZR7SDM0V1_Param_t::autoResetAlarmsCounts,
                                          mAutoResetAlarmsCounts, value));
        break;
    }
    case codeEepromConst: {
        ZR7SDM0V1_EEPROM_Const_t record;
        if (!takeExact(dataLength, data, record))
            break;
        mEepromConst->updateValue(record);
        mCurrentAdcCoeff->updateValue(record.currentAdcCoeff);
        mVoltageAdcCoeff->updateValue(record.voltageAdcCoeff);
        mCurrentDacCoeff->updateValue(record.currentDacCoeff);
        mCmpReferenceCoeff->updateValue(record.cmpReferenceCoeff);
        emit eepromConstUpdated(record);
        break;
    }
    case codeCurrentAdcCoeff:
    case codeVoltageAdcCoeff:
    case codeCurrentDacCoeff:
    case codeCmpReferenceCoeff: {
        CoeffPair_t value;
        if (!takeExact(dataLength, data, value))
            break;
        // Code 43 is the starting choice; 47, for example, selects currentDacCoeff together with
        // mCurrentDacCoeff.
        CoeffPair_t ZR7SDM0V1_EEPROM_Const_t::*field = &ZR7SDM0V1_EEPROM_Const_t::currentAdcCoeff;
        DeviceValue<CoeffPair_t> *holder = mCurrentAdcCoeff;
        if (command == codeVoltageAdcCoeff) {
            field = &ZR7SDM0V1_EEPROM_Const_t::voltageAdcCoeff;
            holder = mVoltageAdcCoeff;
        } else if (command == codeCurrentDacCoeff) {
            field = &ZR7SDM0V1_EEPROM_Const_t::currentDacCoeff;
            holder = mCurrentDacCoeff;
        } else if (command == codeCmpReferenceCoeff) {
            field = &ZR7SDM0V1_EEPROM_Const_t::cmpReferenceCoeff;
            holder = mCmpReferenceCoeff;
        }
        emit eepromConstUpdated(storeField(mEepromConst, field, holder, value));
        break;
    }
    default:
        break;
    }
    return true;
}
