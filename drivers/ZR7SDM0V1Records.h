#ifndef ZR7SDM0V1RECORDS_H
#define ZR7SDM0V1RECORDS_H

#include "drivers/AbstractDriver.h"

#include <QMetaType>
#include <QtGlobal>

// The SSPD driver module's records: the byte images of its answers, fields
// in order with no gaps, little-endian, IEEE 754 single-precision floats.

// Answer to code 16.
struct ZR7SDM0V1_Data_t
{
    float current; // bias current, A
    float voltage; // measured voltage, V
    float counts;  // counter reading
    quint32 status; // 0x02 short, 0x04 amplifier, 0x10 comparator; 0x38 the comparator group
};
static_assert(sizeof(ZR7SDM0V1_Data_t) == 16, "ZR7SDM0V1_Data_t is 16 bytes on the wire");

// Bits of the data record's status word.
namespace ZR7SDM0V1Status {
constexpr quint32 shortOn = 0x02;
constexpr quint32 amplifierOn = 0x04;
constexpr quint32 comparatorOn = 0x10;
} // namespace ZR7SDM0V1Status

// Answer to code 29.
struct ZR7SDM0V1_Param_t
{
    float cmpReferenceLevel;
    float timeConst;
    float autoResetThreshold;
    float autoResetTimeOut;
    qint32 autoResetAlarmsCounts;
};
static_assert(sizeof(ZR7SDM0V1_Param_t) == 20, "ZR7SDM0V1_Param_t is 20 bytes on the wire");

// Answer to code 41: the stored conversion constants.
struct ZR7SDM0V1_EEPROM_Const_t
{
    CoeffPair_t currentAdcCoeff;
    CoeffPair_t voltageAdcCoeff;
    CoeffPair_t currentDacCoeff;
    CoeffPair_t cmpReferenceCoeff;
};
static_assert(sizeof(ZR7SDM0V1_EEPROM_Const_t) == 32, "ZR7SDM0V1_EEPROM_Const_t is 32 bytes on the wire");

Q_DECLARE_METATYPE(ZR7SDM0V1_Data_t)
Q_DECLARE_METATYPE(ZR7SDM0V1_Param_t)
Q_DECLARE_METATYPE(ZR7SDM0V1_EEPROM_Const_t)

#endif // ZR7SDM0V1RECORDS_H
