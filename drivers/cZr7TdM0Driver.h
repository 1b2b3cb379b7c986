#ifndef CZR7TDM0DRIVER_H
#define CZR7TDM0DRIVER_H

#include "drivers/AbstractDriver.h"
#include "drivers/ZR7TDM0V1Records.h"

// The temperature module: temperature, pressure, the raw sensor quantities,
// the sensor commutator, six coefficient pairs and a 100-entry temperature table.
class cZr7TdM0Driver : public AbstractDriver
{
    Q_OBJECT
public:
    static constexpr int tempTableSize = 100;
    static constexpr int tempTableChunkSize = 10;
    // The sixth failed chunk attempt of a table transfer (no answer, or a
    // read answer of the wrong size) ends it.
    static constexpr int tempTableMaxTimeouts = 5;

    enum Code : quint8 {
        codeData = 16,
        codeTemperature = 17,
        codePressure = 18,
        codeTempSensorCurrent = 19,
        codeSetTempSensorCurrent = 20,
        codeTempSensorVoltage = 21,
        codePressSensorVoltageP = 22,
        codePressSensorVoltageN = 23,
        codeCommutatorOn = 24,
        codeSetCommutator = 25,
        codeEepromConst = 26,
        codeSetEepromConst = 27,
        codeTempSensorCurrentAdcCoeff = 28,
        codeTempSensorCurrentDacCoeff = 30,
        codeTempSensorVoltageCoeff = 32,
        codePressSensorVoltagePCoeff = 34,
        codePressSensorVoltageNCoeff = 36,
        codePressSensorCoeff = 38,
        codeReadTempTable = 40,
        codeWriteTempTable = 41,
    };

    explicit cZr7TdM0Driver(QObject *parent = nullptr);
    ~cZr7TdM0Driver() override;

    DeviceValue<ZR7TDM0V1_Data_t> *deviceData() const;
    // The data byte of a commutator write (code 25).
    static quint8 commutatorByte(bool on);

    DeviceValue<float> *temperature() const;
    DeviceValue<float> *pressure() const;
    DeviceValue<float> *tempSensorCurrent() const;
    DeviceValue<float> *tempSensorVoltage() const;
    DeviceValue<float> *pressSensorVoltageP() const;
    DeviceValue<float> *pressSensorVoltageN() const;
    DeviceValue<bool> *commutatorOn() const;
    DeviceValue<ZR7TDM0V1_EEPROM_Const_t> *eepromConst() const;
    DeviceValue<CoeffPair_t> *tempSensorCurrentAdcCoeff() const;
    DeviceValue<CoeffPair_t> *tempSensorCurrentDacCoeff() const;
    DeviceValue<CoeffPair_t> *tempSensorVoltageCoeff() const;
    DeviceValue<CoeffPair_t> *pressSensorVoltagePCoeff() const;
    DeviceValue<CoeffPair_t> *pressSensorVoltageNCoeff() const;
    DeviceValue<CoeffPair_t> *pressSensorCoeff() const;

    // Entry 0 of the table, writable; the table has tempTableSize entries.
    ZR7TDM0V1_TempTableEntry_t *tempTable();

    // Sends code 25 (1 on, 0 off) and waits: true when the module answered.
    bool commutatorTurnOn(bool on);
    // Writes or reads all entries in chunks of ten; true when every chunk
    // went through: its own request was answered, a read with exactly its
    // entries. A failed attempt asks for the same chunk again.
    bool sendTempTable();
    bool receiveTempTable();
    // The first entry of the chunk in flight; after a failed transfer, of the
    // chunk that failed.
    int tempTableTransferIndex() const;

    bool pMsgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;

signals:
    void dataUpdated(ZR7TDM0V1_Data_t data);
    void eepromConstUpdated(ZR7TDM0V1_EEPROM_Const_t eepromConst);
    void valueSetted();
    void eepromConstSetted();

private:
    bool transferTempTable(bool writing);

    DeviceValue<ZR7TDM0V1_Data_t> *mDeviceData;
    DeviceValue<float> *mTemperature;
    DeviceValue<float> *mPressure;
    DeviceValue<float> *mTempSensorCurrent;
    DeviceValue<float> *mTempSensorVoltage;
    DeviceValue<float> *mPressSensorVoltageP;
    DeviceValue<float> *mPressSensorVoltageN;
    DeviceValue<bool> *mCommutatorOn;
    DeviceValue<ZR7TDM0V1_EEPROM_Const_t> *mEepromConst;
    DeviceValue<CoeffPair_t> *mTempSensorCurrentAdcCoeff;
    DeviceValue<CoeffPair_t> *mTempSensorCurrentDacCoeff;
    DeviceValue<CoeffPair_t> *mTempSensorVoltageCoeff;
    DeviceValue<CoeffPair_t> *mPressSensorVoltagePCoeff;
    DeviceValue<CoeffPair_t> *mPressSensorVoltageNCoeff;
    DeviceValue<CoeffPair_t> *mPressSensorCoeff;

    ZR7TDM0V1_TempTableEntry_t table[tempTableSize] = {};
    quint8 tempTableIndex = 0;
    quint8 tempTableChunk = 0;
    // Chunk answers are stored only while a table read runs.
    bool tempTableReading = false;
};

#endif // CZR7TDM0DRIVER_H
