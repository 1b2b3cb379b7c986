#include "BiasSettingsStore.h"

#include <QSettings>

#include <cmath>

namespace BiasSettingsStore {

namespace {

const QString defaultsGroup = QStringLiteral("defaultLimits");
const QString lowKey = QStringLiteral("lowUa");
const QString highKey = QStringLiteral("highUa");
const QString resetOnLatchKey = QStringLiteral("resetOnLatch");

QString group(const QString &udidHex)
{
    return QStringLiteral("modules/%1").arg(udidHex);
}

// A value that is not a number is none (not 0, which would be a limit).
double number(const QSettings &settings, const QString &key, double fallback)
{
    bool ok = false;
    const double value = settings.value(key, fallback).toDouble(&ok);
    return ok ? value : std::nan("");
}

// Limits under the group's keys, or fallback when they cannot be used: a
// settings file edited by hand must not widen what a module may be given.
RampPlan::Limits limitsIn(QSettings &settings, const QString &groupName, const RampPlan::Limits &fallback)
{
    settings.beginGroup(groupName);
    const RampPlan::Limits stored{number(settings, lowKey, fallback.lowUa), number(settings, highKey, fallback.highUa)};
    settings.endGroup();
    return RampPlan::checkLimits(stored).isEmpty() ? stored : fallback;
}

} // namespace

RampPlan::Limits defaultLimits()
{
    QSettings settings;
    return limitsIn(settings, defaultsGroup, Settings().limits);
}

Settings load(const QString &udidHex)
{
    Settings result;
    result.limits = defaultLimits();
    if (udidHex.isEmpty())
        return result;
    QSettings settings;
    result.limits = limitsIn(settings, group(udidHex), result.limits);
    settings.beginGroup(group(udidHex));
    const double rate = number(settings, QStringLiteral("rateUaPerS"), result.rateUaPerS);
    const double step = number(settings, QStringLiteral("stepUa"), result.stepUa);
    settings.endGroup();
    if (std::isfinite(rate) && rate >= RampPlan::minRateUaPerS)
        result.rateUaPerS = rate;
    if (std::isfinite(step) && step >= RampPlan::minStepUa)
        result.stepUa = step;
    return result;
}

void save(const QString &udidHex, const Settings &s)
{
    if (udidHex.isEmpty())
        return;
    QSettings settings;
    settings.beginGroup(group(udidHex));
    settings.setValue(lowKey, s.limits.lowUa);
    settings.setValue(highKey, s.limits.highUa);
    settings.setValue(QStringLiteral("rateUaPerS"), s.rateUaPerS);
    settings.setValue(QStringLiteral("stepUa"), s.stepUa);
    settings.endGroup();
}

bool resetOnLatch(const QString &udidHex)
{
    if (udidHex.isEmpty())
        return false;
    QSettings settings;
    // Only a plain yes switches it on: a word edited in by hand ("no") must not.
    const QString text = settings.value(QStringLiteral("%1/%2").arg(group(udidHex), resetOnLatchKey)).toString();
    return text == QLatin1String("true") || text == QLatin1String("1");
}

void setResetOnLatch(const QString &udidHex, bool on)
{
    if (udidHex.isEmpty())
        return;
    QSettings settings;
    settings.setValue(QStringLiteral("%1/%2").arg(group(udidHex), resetOnLatchKey), on);
}

} // namespace BiasSettingsStore
