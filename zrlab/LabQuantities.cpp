/*
 * Turns the modules' records into numbers to keep and plot, and numbers and ages into text to
 * show. The table of decimals also decides which quantities count as numbers, so of() and shown()
 * both depend on it. Keys carry their unit after the last underscore, and shown() relies on that.
 */
#include "LabQuantities.h"

#include "measure/ModuleReading.h"

#include <QMap>

#include <cmath>

namespace LabQuantities {

namespace {

constexpr qint64 msPerSecond = 1000;
constexpr qint64 secondsPerMinute = 60;
constexpr qint64 minutesPerHour = 60;

// The module resolves about 0.01 uA and 1 uV; counts are whole.
const QMap<QString, int> decimalsOf{
    {QStringLiteral("current_uA"), 2},
    {QStringLiteral("voltage_mV"), 3},
    {QStringLiteral("counts"), 0},
    {QStringLiteral("temperature_K"), 3},
    {QStringLiteral("pressure_mbar"), 3},
    {QStringLiteral("tempSensorVoltage_V"), 5},
    {QStringLiteral("pressSensorDifference_mV"), 3},
};
constexpr int otherDecimals = 3;
const QMap<QString, QString> labels{
    {QStringLiteral("tempSensorVoltage_V"), QStringLiteral("sensor voltage")},
    {QStringLiteral("pressSensorDifference_mV"), QStringLiteral("pressure sensor")},
};

// Keeps the order of the input and lets through only keys listed in decimalsOf. A new numeric
// quantity has to be entered there to appear.
QVector<Quantity> numbersOf(const QVector<ModuleReading::Quantity> &quantities)
{
    QVector<Quantity> result;
    for (const ModuleReading::Quantity &q : quantities) {
        if (!decimalsOf.contains(q.key()))
            continue; // a state or the status word
        // The label falls back to the quantity's own name. The value is parsed from its text, so
        // it has no more digits than the text.
        result.append({q.key(), labels.value(q.key(), q.name), q.unit, q.text.toDouble()});
    }
    return result;
}

} // namespace

QVector<Quantity> of(const ZR7SDM0V1_Data_t &record)
{
    return numbersOf(ModuleReading::ofSspd(record));
}

QVector<Quantity> of(const ZR7TDM0V1_Data_t &record)
{
    return numbersOf(ModuleReading::ofTemperature(record));
}

QString historyKey(quint8 address, const QString &key)
{
    return ModuleReading::logColumn(address, key);
}

int decimals(const QString &key)
{
    return decimalsOf.value(key, otherDecimals);
}

QString shownUnit(const QString &unit)
{
    if (unit == QLatin1String("uA"))
        return QStringLiteral("µA");
    return unit;
}

QString shown(const QString &key, double value)
{
    // No unit follows the dash.
    if (!std::isfinite(value))
        return QStringLiteral("—");
    // "current_uA" with 12.5 gives "uA", shown as "12.50 µA"; "counts" has no underscore and so no
    // unit.
    const int unitAt = key.lastIndexOf(QLatin1Char('_'));
    const QString unit = unitAt < 0 ? QString() : shownUnit(key.mid(unitAt + 1));
    // Small pressures need their exponent; everything else reads best fixed.
    const bool scientific = key == QLatin1String("pressure_mbar") && value != 0.0 && std::abs(value) < 0.01;
    // A pressure of 0.00123 becomes "1.23e-03", while 0.01 is fixed as "0.010" and zero as
    // "0.000".
    const QString number = scientific ? QString::number(value, 'e', 2) : QString::number(value, 'f', decimals(key));
    return unit.isEmpty() ? number : number + QLatin1Char(' ') + unit;
}

// Each step divides and drops the remainder: 184000 ms is 184 s, shown as "3 min 4 s". A negative
// age shows as "0 ms".
QString ageText(qint64 ms)
{
    if (ms < msPerSecond)
        return QStringLiteral("%1 ms").arg(std::max<qint64>(0, ms));
    const qint64 seconds = ms / msPerSecond;
    if (seconds < secondsPerMinute)
        return QStringLiteral("%1 s").arg(seconds);
    const qint64 minutes = seconds / secondsPerMinute;
    if (minutes < minutesPerHour)
        return QStringLiteral("%1 min %2 s").arg(minutes).arg(seconds % secondsPerMinute);
    return QStringLiteral("%1 h %2 min").arg(minutes / minutesPerHour).arg(minutes % minutesPerHour);
}

} // namespace LabQuantities
