#ifndef CZR7SDM0DRIVER_H
#define CZR7SDM0DRIVER_H

#include "drivers/AbstractDriver.h"
#include "drivers/ZR7SDM0V1Records.h"

// The SSPD driver module: bias current, voltage, counter, comparator,
// amplifier, short switch, RF key and auto reset.
class cZr7SdM0Driver : public AbstractDriver
{
    Q_OBJECT
public:
    enum Code : quint8 {
        codeData = 16,
        codeCurrent = 17,
        codeSetCurrent = 18,
        codeVoltage = 19,
        codeCounts = 20,
        codeStatus = 21,
        codeSetStatus = 22,
        codeShortEnable = 23,
        codeAmpEnable = 24,
        codeRfKeyEnable = 25,
        codeCmpLatchEnable = 26,
        codeCounterEnable = 27,
        codeAutoResetEnable = 28,
        codeParams = 29,
        codeSetParams = 30,
        codeCmpReferenceLevel = 31,
        codeTimeConst = 33,
        codeAutoResetThreshold = 35,
        codeAutoResetTimeOut = 37,
        codeAutoResetAlarmsCounts = 39,
        codeEepromConst = 41,
        codeSetEepromConst = 42,
        codeCurrentAdcCoeff = 43,
        codeVoltageAdcCoeff = 45,
        codeCurrentDacCoeff = 47,
        codeCmpReferenceCoeff = 49,
        codeLast = 50,
    };

    explicit cZr7SdM0Driver(QObject *parent = nullptr);
    ~cZr7SdM0Driver() override;

    DeviceValue<ZR7SDM0V1_Data_t> *deviceData() const;
    // The data byte of a switch write (codes 23 to 28).
    static quint8 switchByte(bool on);

    DeviceValue<float> *current() const;
    DeviceValue<float> *voltage() const;
    DeviceValue<float> *counts() const;
    DeviceValue<quint32> *deviceStatus() const;
    DeviceValue<ZR7SDM0V1_Param_t> *deviceParams() const;
    DeviceValue<float> *cmpReferenceLevel() const;
    DeviceValue<float> *timeConst() const;
    DeviceValue<float> *autoResetThreshold() const;
    DeviceValue<float> *autoResetTimeOut() const;
    DeviceValue<qint32> *autoResetAlarmsCounts() const;
    DeviceValue<ZR7SDM0V1_EEPROM_Const_t> *eepromConst() const;
    DeviceValue<CoeffPair_t> *currentAdcCoeff() const;
    DeviceValue<CoeffPair_t> *voltageAdcCoeff() const;
    DeviceValue<CoeffPair_t> *currentDacCoeff() const;
    DeviceValue<CoeffPair_t> *cmpReferenceCoeff() const;

    // Turns one answer of this module into holder updates and signals; false
    // for frames that are not this module's.
    bool pMsgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;

public slots:
    // Each sends its code with one data byte (1 on, 0 off) and returns at once.
    void setShortEnable(bool value);
    void setAmpEnable(bool value);
    void setRfKeyEnable(bool value);
    void setCmpLatchEnable(bool value);
    void setCounterEnable(bool value);
    void setAutoResetEnable(bool value);

signals:
    void dataUpdated(ZR7SDM0V1_Data_t data);
    void paramsUpdated(ZR7SDM0V1_Param_t params);
    void eepromConstUpdated(ZR7SDM0V1_EEPROM_Const_t eepromConst);
    void valueSetted();
    void paramsSetted();
    void eepromConstSetted();

private:
    // One switch command: a single data byte, 1 on, 0 off.
    void sendSwitch(quint8 command, bool value);

    DeviceValue<ZR7SDM0V1_Data_t> *mDeviceData;
    DeviceValue<float> *mCurrent;
    DeviceValue<float> *mVoltage;
    DeviceValue<float> *mCounts;
    DeviceValue<quint32> *mDeviceStatus;
    DeviceValue<ZR7SDM0V1_Param_t> *mDeviceParams;
    DeviceValue<float> *mCmpReferenceLevel;
    DeviceValue<float> *mTimeConst;
    DeviceValue<float> *mAutoResetThreshold;
    DeviceValue<float> *mAutoResetTimeOut;
    DeviceValue<qint32> *mAutoResetAlarmsCounts;
    DeviceValue<ZR7SDM0V1_EEPROM_Const_t> *mEepromConst;
    DeviceValue<CoeffPair_t> *mCurrentAdcCoeff;
    DeviceValue<CoeffPair_t> *mVoltageAdcCoeff;
    DeviceValue<CoeffPair_t> *mCurrentDacCoeff;
    DeviceValue<CoeffPair_t> *mCmpReferenceCoeff;
};

#endif // CZR7SDM0DRIVER_H
