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
    quint32 status; // see ZR7SDM0V1_Status
};
static_assert(sizeof(ZR7SDM0V1_Data_t) == 16, "ZR7SDM0V1_Data_t is 16 bytes on the wire");

// Bits of the status word (the record's status; read with code 21, written with 22).
namespace ZR7SDM0V1_Status {
constexpr quint32 shortEnabled = 0x02;
constexpr quint32 amplifierEnabled = 0x04;
constexpr quint32 comparatorEnabled = 0x10;
// The switches of codes 25 to 28, as the module reports them.
constexpr quint32 rfKeyEnabled = 0x40;
constexpr quint32 cmpLatchEnabled = 0x80;
constexpr quint32 counterEnabled = 0x100;
constexpr quint32 autoResetEnabled = 0x200;
// Switching the comparator writes these three bits together.
constexpr quint32 comparatorGroup = 0x38;

// The status word with the comparator group switched on or off, the other bits kept.
constexpr quint32 withComparator(quint32 status, bool on)
{
    return on ? (status | comparatorGroup) : (status & ~comparatorGroup);
}
} // namespace ZR7SDM0V1_Status

// The comparator reference level (code 31 reads it, 32 writes it) the module takes.
namespace ZR7SDM0V1_Param {
constexpr quint8 cmpReferenceLevelWriteCode = 32;
constexpr double minCmpReferenceLevel = 0.0;
constexpr double maxCmpReferenceLevel = 2.5;
} // namespace ZR7SDM0V1_Param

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
