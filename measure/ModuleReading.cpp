/*
 * Turns a module's raw data record into a list of named quantities, each carrying its display text
 * and its JSON value side by side. ofSspd and ofTemperature scale the record's fields and build
 * the list through the helpers number, unmeasured and state; asText and asJson then only render
 * what the list holds. The names of log columns come from the same lists by way of keys, so a
 * quantity renamed or given another unit there changes the JSON members and the column names
 * together. Nothing here keeps state between calls.
 */
#include "ModuleReading.h"

#include "drivers/PhysicalUnits.h"

#include <cmath>

namespace ModuleReading {

namespace {

using PhysicalUnits::microamperesPerAmpere;
using PhysicalUnits::millivoltsPerVolt;
constexpr int statusHexDigits = 8;
constexpr int hexBase = 16;

Quantity number(const QString &name, const QString &unit, double value)
{
    // The JSON number is the one the text shows, not the float's long double tail.
    const QString text = QString::number(value, 'g', shownDigits);
    // JSON has no NaN or infinity, so such a value becomes null while its text still shows what it
    // was.
    return {name, unit, text, std::isfinite(value) ? QJsonValue(text.toDouble()) : QJsonValue(QJsonValue::Null)};
}

// Keeps the name and unit of the measured case, so the key stays the same whether or not there is
// a reading.
Quantity unmeasured(const QString &name, const QString &unit, const QString &why)
{
    Quantity q{name, unit, QString(), QJsonValue(QJsonValue::Null)};
    q.unmeasured = why;
    return q;
}

Quantity state(const QString &name, bool on)
{
    return {name, QString(), on ? QStringLiteral("on") : QStringLiteral("off"), QJsonValue(on)};
}

} // namespace

QString Quantity::key() const
{
    return unit.isEmpty() ? name : name + QLatin1Char('_') + unit;
}

QVector<Quantity> ofSspd(const ZR7SDM0V1_Data_t &data)
{
    return {
        number(QStringLiteral("current"), QStringLiteral("uA"), double(data.current) * microamperesPerAmpere),
        number(QStringLiteral("voltage"), QStringLiteral("mV"), double(data.voltage) * millivoltsPerVolt),
        number(QStringLiteral("counts"), QString(), double(data.counts)),
        state(QStringLiteral("short"), (data.status & ZR7SDM0V1_Status::shortEnabled) != 0),
        state(QStringLiteral("amplifier"), (data.status & ZR7SDM0V1_Status::amplifierEnabled) != 0),
        state(QStringLiteral("comparator"), (data.status & ZR7SDM0V1_Status::comparatorEnabled) != 0),
        {QStringLiteral("status"), QString(),
         QStringLiteral("0x%1").arg(data.status, statusHexDigits, hexBase, QLatin1Char('0')),
         QJsonValue(double(data.status))},
    };
}

QVector<Quantity> ofTemperature(const ZR7TDM0V1_Data_t &data, bool settling)
{
    // Subtracted in double and then scaled: 0.0125 V and 0.0100 V give 2.5 mV.
    const double pressSensorDifference =
        (double(data.pressSensorVoltageP) - double(data.pressSensorVoltageN)) * millivoltsPerVolt;
    const QString temperature = QStringLiteral("temperature");
    const QString kelvin = QStringLiteral("K");
    const QString pressure = QStringLiteral("pressure");
    const QString millibar = QStringLiteral("mbar");
    const bool measured = data.commutatorOn != 0 && !settling;
    // Off takes precedence over settling when both hold; the text is used only when measured is
    // false.
    const QString why = data.commutatorOn == 0 ? QStringLiteral("commutator off") : QStringLiteral("commutator settling");
    return {
        measured ? number(temperature, kelvin, double(data.temperature)) : unmeasured(temperature, kelvin, why),
        measured ? number(pressure, millibar, double(data.pressure)) : unmeasured(pressure, millibar, why),
        number(QStringLiteral("tempSensorVoltage"), QStringLiteral("V"), double(data.tempSensorVoltage)),
        number(QStringLiteral("pressSensorDifference"), QStringLiteral("mV"), pressSensorDifference),
        state(QStringLiteral("commutator"), data.commutatorOn != 0),
    };
}

QStringList keys(ModuleKind kind)
{
    QVector<Quantity> quantities;
    // A zeroed record will do, since keys depend on names and units and not on values. The
    // temperature one has its commutator off and takes the unmeasured branch, which must therefore
    // yield the same keys.
    if (kind == ModuleKind::Sspd)
        quantities = ofSspd(ZR7SDM0V1_Data_t{});
    else if (kind == ModuleKind::Temperature)
        quantities = ofTemperature(ZR7TDM0V1_Data_t{});
    QStringList result;
    for (const Quantity &q : quantities)
        result << q.key();
    return result;
}

QString logTimestampColumn()
{
    return QStringLiteral("timestamp_utc");
}

QString logColumn(int address, const QString &key)
{
    // Address 3 and key current_uA give m3_current_uA.
    return QStringLiteral("m%1_%2").arg(address).arg(key);
}

QString asText(const QVector<Quantity> &quantities)
{
    QString text;
    for (const Quantity &q : quantities) {
        text += q.name + QStringLiteral(": ");
        // Checked first because an unmeasured quantity has an empty text.
        if (!q.unmeasured.isEmpty()) {
            text += QStringLiteral("none (%1)\n").arg(q.unmeasured);
            continue;
        }
        text += q.text;
        if (!q.unit.isEmpty())
            text += QLatin1Char(' ') + q.unit;
        text += QLatin1Char('\n');
    }
    return text;
}

QJsonObject asJson(const QVector<Quantity> &quantities)
{
    QJsonObject object;
    // A key that occurs twice would overwrite the earlier member, so keys must be unique within a
    // list.
    for (const Quantity &q : quantities)
        object.insert(q.key(), q.json);
    return object;
}

} // namespace ModuleReading
