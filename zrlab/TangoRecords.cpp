/*
 * Turns Tango's attribute values into plain numbers and texts, and sets of those into the modules'
 * records. copyValue does the first half for events and direct reads alike and reports what it
 * cannot use through its invalid flag. The record functions do the second half, indexing the
 * values in the order of the attribute tables and converting zrtango's units. The commutator
 * functions tell a sensor that is switched off or settling from one that fails. Nothing here keeps
 * state between calls.
 */
#include "TangoRecords.h"

#include "zrlab/TangoSource.h"

#include <tango.h>

#include <optional>

namespace TangoRecords {

namespace {

// 2^32 - 1, the largest number a quint32 holds; a double represents it exactly.
constexpr double maxStatusWord = 4294967295.0;
constexpr int msPerS = 1000;
constexpr int usPerMs = 1000;

// Maps to this program's own enum, so that a state can travel as a number like other scalars;
// TangoSource's stateOfValue turns it back. States without a case, such as OFF, become Other.
TangoSource::DeviceState stateOf(Tango::DevState state)
{
    switch (state) {
    case Tango::ON:
        return TangoSource::DeviceState::On;
    case Tango::MOVING:
        return TangoSource::DeviceState::Moving;
    case Tango::ALARM:
        return TangoSource::DeviceState::Alarm;
    case Tango::FAULT:
        return TangoSource::DeviceState::Fault;
    case Tango::UNKNOWN:
        return TangoSource::DeviceState::Unknown;
    default:
        return TangoSource::DeviceState::Other;
    }
}

template <typename T>
std::optional<double> take(Tango::DeviceAttribute &attribute)
{
    // With the exception flags cleared by copyValue, a failed extraction returns false here.
    // 64-bit integers beyond 2^53 lose their last digits in the double.
    T value{};
    if (attribute >> value)
        return double(value);
    return std::nullopt;
}

// A scalar of whatever numeric type the server sends; a state as DeviceState.
std::optional<double> scalarOf(Tango::DeviceAttribute &attribute)
{
    switch (attribute.get_type()) {
    case Tango::DEV_DOUBLE:
        return take<Tango::DevDouble>(attribute);
    case Tango::DEV_FLOAT:
        return take<Tango::DevFloat>(attribute);
    case Tango::DEV_BOOLEAN:
        return take<Tango::DevBoolean>(attribute);
    // Tango carries the value of an enumerated attribute as a short, so both are taken alike.
    case Tango::DEV_SHORT:
    case Tango::DEV_ENUM:
        return take<Tango::DevShort>(attribute);
    case Tango::DEV_USHORT:
        return take<Tango::DevUShort>(attribute);
    case Tango::DEV_LONG:
        return take<Tango::DevLong>(attribute);
    case Tango::DEV_ULONG:
        return take<Tango::DevULong>(attribute);
    case Tango::DEV_LONG64:
        return take<Tango::DevLong64>(attribute);
    case Tango::DEV_ULONG64:
        return take<Tango::DevULong64>(attribute);
    case Tango::DEV_UCHAR:
        return take<Tango::DevUChar>(attribute);
    case Tango::DEV_STATE: {
        Tango::DevState state = Tango::UNKNOWN;
        if (attribute >> state)
            return double(int(stateOf(state)));
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

template <typename T>
bool takeAll(Tango::DeviceAttribute &attribute, QVector<double> &numbers)
{
    // Extracted into a local vector first, so that numbers stays as it was when the type does not
    // fit.
    std::vector<T> values;
    if (!(attribute >> values))
        return false;
    numbers.clear();
    for (const T &v : values)
        numbers.append(double(v));
    return true;
}

QDateTime timeOf(Tango::DeviceAttribute &attribute)
{
    const Tango::TimeVal &t = attribute.get_date();
    // Microseconds are cut to whole milliseconds: 5 s and 250900 us give 5250 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * msPerS + t.tv_usec / usPerMs, Qt::UTC);
}

} // namespace

std::vector<AttrName> attributesOf(ModuleKind kind)
{
    // The order is that of SspdIndex or TempIndex, and callers use positions in this list as those
    // indexes. A kind other than Sspd gets the temperature list.
    if (kind == ModuleKind::Sspd)
        return {std::begin(sspdAttributes), std::end(sspdAttributes)};
    return {std::begin(tempAttributes), std::end(tempAttributes)};
}

int stateIndexOf(ModuleKind kind)
{
    return kind == ModuleKind::Sspd ? int(sState) : int(tState);
}

bool validStatusWord(double word)
{
    // Both -1 and 4294967296 fail, and so does NaN, for which each comparison is false. sspdRecord
    // relies on this check, as converting such a double to quint32 is undefined.
    return word >= 0.0 && word <= maxStatusWord;
}

ZR7SDM0V1_Data_t sspdRecord(double currentUa, double voltageMv, double counts, double statusWord)
{
    ZR7SDM0V1_Data_t record{};
    // 20 uA becomes 0.00002 A, and 500 mV becomes 0.5 V.
    record.current = float(currentUa / microamperesPerAmpere);
    record.voltage = float(voltageMv / millivoltsPerVolt);
    record.counts = float(counts);
    record.status = quint32(statusWord);
    return record;
}

ZR7SDM0V1_Data_t sspdRecord(const QVector<Value> &v)
{
    return sspdRecord(v[sCurrent].number, v[sVoltage].number, v[sCounts].number, v[sStatusWord].number);
}

ZR7TDM0V1_Data_t temperatureRecord(const QVector<Value> &v)
{
    ZR7TDM0V1_Data_t temperature{};
    const bool measuring = v[tCommutator].number != 0.0;
    // With the commutator off the module measures nothing: 0 K and 0 mbar, as it reads them.
    temperature.temperature = measuring ? float(v[tTemperature].number) : 0.0f;
    temperature.pressure = measuring ? float(v[tPressure].number) : 0.0f;
    temperature.tempSensorVoltage = float(v[tTempSensorVoltage].number);
    // Both voltages must be there and valid, or neither is used: one alone would give a false
    // difference.
    const bool voltages = v[tPressVoltageP].have && !v[tPressVoltageP].invalid && v[tPressVoltageN].have
                          && !v[tPressVoltageN].invalid;
    if (voltages) {
        // A difference of 3 mV served alone is stored below as 0.003 V on P and 0 on N.
        temperature.pressSensorVoltageP = float(v[tPressVoltageP].number);
        temperature.pressSensorVoltageN = float(v[tPressVoltageN].number);
    } else {
        // A server before them: their difference, which is what is shown and logged.
        temperature.pressSensorVoltageP = float(v[tPressDifference].number / millivoltsPerVolt);
        temperature.pressSensorVoltageN = 0.0f;
    }
    temperature.commutatorOn = measuring ? 1 : 0;
    return temperature;
}

QDateTime readingTime(ModuleKind kind, const QVector<Value> &v)
{
    // Stays an invalid time if none of the required attributes has come. State is one of them, so
    // its time counts too.
    QDateTime timeUtc;
    const std::vector<AttrName> names = attributesOf(kind);
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].required && v[int(i)].have && v[int(i)].timeUtc > timeUtc)
            timeUtc = v[int(i)].timeUtc;
    }
    return timeUtc;
}

bool commutatorOff(const QVector<Value> &values)
{
    // A commutator not yet heard of, or INVALID, does not count as off, so its module gets no
    // excuse for missing values.
    return values[tCommutator].have && !values[tCommutator].invalid && values[tCommutator].number == 0.0;
}

bool commutatorSettling(const QVector<Value> &values)
{
    const Value &c = values[tCommutator];
    // For example Commutator 1 with Pressure INVALID. Values that have not come at all do not
    // count as settling.
    return c.have && !c.invalid && c.number != 0.0 && (values[tTemperature].invalid || values[tPressure].invalid);
}

bool excusedWhileOff(int index)
{
    return index == tTemperature || index == tPressure;
}

void copyValue(Tango::DeviceAttribute &attribute, Shape shape, bool &invalid, double &number, QString &text,
               QStringList &texts, QVector<double> &numbers, QDateTime &timeUtc)
{
    // Set first and cleared only on the last line, so each early return leaves the value invalid.
    invalid = true;
    // While these flags are set, Tango throws for an empty or mistyped value; without them the
    // code below can decide by return values.
    attribute.reset_exceptions(Tango::DeviceAttribute::isempty_flag);
    attribute.reset_exceptions(Tango::DeviceAttribute::wrongtype_flag);
    // Taken before the quality is checked, so that an INVALID value still carries its time.
    timeUtc = timeOf(attribute);
    if (attribute.get_quality() == Tango::ATTR_INVALID)
        return;
    // An empty value is an error for a number or a text, but for the two list shapes it is a valid
    // list of no elements.
    const bool empty = attribute.is_empty();
    switch (shape) {
    case Shape::Scalar: {
        if (empty)
            return;
        const std::optional<double> value = scalarOf(attribute);
        if (!value)
            return;
        number = *value;
        break;
    }
    case Shape::Text: {
        std::string value;
        if (empty || attribute.get_type() != Tango::DEV_STRING || !(attribute >> value))
            return;
        text = QString::fromStdString(value);
        break;
    }
    case Shape::Texts: {
        texts.clear();
        if (!empty) {
            std::vector<std::string> values;
            if (attribute.get_type() != Tango::DEV_STRING || !(attribute >> values))
                return;
            for (const std::string &v : values)
                texts << QString::fromStdString(v);
        }
        break;
    }
    case Shape::Numbers: {
        numbers.clear();
        if (!empty) {
            bool ok = false;
            switch (attribute.get_type()) {
            case Tango::DEV_DOUBLE:
                ok = takeAll<Tango::DevDouble>(attribute, numbers);
                break;
            case Tango::DEV_SHORT:
                ok = takeAll<Tango::DevShort>(attribute, numbers);
                break;
            case Tango::DEV_LONG:
                ok = takeAll<Tango::DevLong>(attribute, numbers);
                break;
            case Tango::DEV_FLOAT:
                ok = takeAll<Tango::DevFloat>(attribute, numbers);
                break;
            default:
                break;
            }
            if (!ok)
                return;
        }
        break;
    }
    }
    invalid = false;
}

} // namespace TangoRecords
