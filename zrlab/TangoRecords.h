#ifndef TANGORECORDS_H
#define TANGORECORDS_H

#include "drivers/PhysicalUnits.h"
#include "drivers/ZR7SDM0V1Records.h"
#include "drivers/ZR7TDM0V1Records.h"
#include "modulelist/ModuleKind.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <vector>

namespace Tango {
class DeviceAttribute;
}

// zrtango's module devices as the workbench knows them: their attributes,
// and their values turned into the modules' records. Nothing here calls
// Tango; copyValue only reads an attribute already in hand.
namespace TangoRecords {

// zrtango's attributes are in uA and mV; the records carry A and V.
using PhysicalUnits::microamperesPerAmpere;
using PhysicalUnits::millivoltsPerVolt;

// What an attribute's value is: a number (also a state or a flag), text, or numbers.
enum class Shape { Scalar, Text, Texts, Numbers };

struct AttrName
{
    const char *name;
    Shape shape;
    // A module without it is stale; the others may be missing on a server.
    bool required;
};

// The SSPD device's attributes, by the indexes below.
inline constexpr AttrName sspdAttributes[] = {
    {"Current", Shape::Scalar, true},         {"Voltage", Shape::Scalar, true},
    {"Counts", Shape::Scalar, true},          {"StatusWord", Shape::Scalar, true},
    {"State", Shape::Scalar, true},           {"ComparatorLevel", Shape::Scalar, false},
    {"SweepResult", Shape::Text, false},      {"SweepCurrent", Shape::Numbers, false},
    {"SweepVoltage", Shape::Numbers, false},  {"SweepVoltageStd", Shape::Numbers, false},
    {"SweepCounts", Shape::Numbers, false},   {"SweepCountsStd", Shape::Numbers, false},
    {"SweepStates", Shape::Numbers, false},   {"SweepCurrentRead", Shape::Numbers, false},
    {"Holder", Shape::Text, false},
};
enum SspdIndex { sCurrent, sVoltage, sCounts, sStatusWord, sState, sCmpLevel, sSweepResult, sSweepCurrent,
                 sSweepVoltage, sSweepVoltageStd, sSweepCounts, sSweepCountsStd, sSweepStates, sSweepCurrentRead,
                 sHolder };

inline constexpr AttrName tempAttributes[] = {
    {"Temperature", Shape::Scalar, true},       {"Pressure", Shape::Scalar, true},
    {"TempSensorVoltage", Shape::Scalar, true}, {"PressSensorDifference", Shape::Scalar, true},
    {"Commutator", Shape::Scalar, true},        {"State", Shape::Scalar, true},
    // A server before them serves only their difference.
    {"PressSensorVoltageP", Shape::Scalar, false}, {"PressSensorVoltageN", Shape::Scalar, false},
};
enum TempIndex { tTemperature, tPressure, tTempSensorVoltage, tPressDifference, tCommutator, tState,
                 tPressVoltageP, tPressVoltageN };

std::vector<AttrName> attributesOf(ModuleKind kind);
// Where the device's State is among its attributes.
int stateIndexOf(ModuleKind kind);

// One attribute's last value as the events brought it.
struct Value
{
    bool have = false;    // an event came
    bool invalid = false; // INVALID, no value, a wrong type, or an error event
    double number = 0.0;
    QDateTime timeUtc;
};

// A status word that no 32 bits hold is no status word.
bool validStatusWord(double word);
// The SSPD record of zrtango's units: the current in uA, the voltage in mV.
ZR7SDM0V1_Data_t sspdRecord(double currentUa, double voltageMv, double counts, double statusWord);
// A module's record of its values, by the indexes above.
ZR7SDM0V1_Data_t sspdRecord(const QVector<Value> &values);
ZR7TDM0V1_Data_t temperatureRecord(const QVector<Value> &values);
// The latest time among the required readings that came.
QDateTime readingTime(ModuleKind kind, const QVector<Value> &values);
// The commutator reads off: temperature and pressure measure nothing then
// and are no reading the module misses.
bool commutatorOff(const QVector<Value> &values);
// The commutator reads on but the server calls temperature or pressure
// INVALID: switched on just now, the sensor settles. No reading, but no
// silence of the module either.
bool commutatorSettling(const QVector<Value> &values);
bool excusedWhileOff(int index);

// Fills these from an attribute's value of this shape; anything odd leaves it invalid.
void copyValue(Tango::DeviceAttribute &attribute, Shape shape, bool &invalid, double &number, QString &text,
               QStringList &texts, QVector<double> &numbers, QDateTime &timeUtc);

} // namespace TangoRecords

#endif // TANGORECORDS_H
