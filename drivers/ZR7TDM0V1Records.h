#ifndef ZR7TDM0V1RECORDS_H
#define ZR7TDM0V1RECORDS_H

#include "drivers/AbstractDriver.h"

#include <QMetaType>
#include <QtGlobal>

// The temperature module's records: the byte images of its answers, fields
// in order with no gaps, little-endian, IEEE 754 single-precision floats.

// Answer to code 16.
struct ZR7TDM0V1_Data_t
{
    float temperature;        // K
    float pressure;           // mbar
    float tempSensorCurrent;  // module's unit
    float tempSensorVoltage;  // V
    float pressSensorVoltageP; // V
    float pressSensorVoltageN; // V
    quint8 commutatorOn;      // 0 off, anything else on
    quint8 padding[3];        // carried along as received
};
static_assert(sizeof(ZR7TDM0V1_Data_t) == 28, "ZR7TDM0V1_Data_t is 28 bytes on the wire");

// Answer to code 26: six coefficient pairs.
struct ZR7TDM0V1_EEPROM_Const_t
{
    CoeffPair_t tempSensorCurrentAdcCoeff;
    CoeffPair_t tempSensorCurrentDacCoeff;
    CoeffPair_t tempSensorVoltageCoeff;
    CoeffPair_t pressSensorVoltagePCoeff;
    CoeffPair_t pressSensorVoltageNCoeff;
    CoeffPair_t pressSensorCoeff;
};
static_assert(sizeof(ZR7TDM0V1_EEPROM_Const_t) == 48, "ZR7TDM0V1_EEPROM_Const_t is 48 bytes on the wire");

// One entry of the 100-entry temperature table: two floats, moved, never interpreted.
struct ZR7TDM0V1_TempTableEntry_t
{
    float value[2];
};
static_assert(sizeof(ZR7TDM0V1_TempTableEntry_t) == 8, "a table entry is 8 bytes on the wire");

Q_DECLARE_METATYPE(ZR7TDM0V1_Data_t)
Q_DECLARE_METATYPE(ZR7TDM0V1_EEPROM_Const_t)

#endif // ZR7TDM0V1RECORDS_H
