#include "BiasSettingsStore.h"

#include <QSettings>

#include <cmath>

namespace BiasSettingsStore {

namespace {

QString group(const QString &udidHex)
{
    return QStringLiteral("modules/%1").arg(udidHex);
}

} // namespace

Settings load(const QString &udidHex)
{
    Settings result;
    if (udidHex.isEmpty())
        return result;
    QSettings settings;
    settings.beginGroup(group(udidHex));
    // A value that is not a number is none (not 0, which would be a limit).
    auto number = [&settings](const QString &key, double fallback) {
        bool ok = false;
        const double value = settings.value(key, fallback).toDouble(&ok);
        return ok ? value : std::nan("");
    };
    Settings stored;
    stored.limits.lowUa = number(QStringLiteral("lowUa"), result.limits.lowUa);
    stored.limits.highUa = number(QStringLiteral("highUa"), result.limits.highUa);
    stored.rateUaPerS = number(QStringLiteral("rateUaPerS"), result.rateUaPerS);
    stored.stepUa = number(QStringLiteral("stepUa"), result.stepUa);
    settings.endGroup();
    // A settings file edited by hand must not widen what the module may be given.
    if (RampPlan::checkLimits(stored.limits).isEmpty())
        result.limits = stored.limits;
    if (std::isfinite(stored.rateUaPerS) && stored.rateUaPerS >= RampPlan::minRateUaPerS)
        result.rateUaPerS = stored.rateUaPerS;
    if (std::isfinite(stored.stepUa) && stored.stepUa >= RampPlan::minStepUa)
        result.stepUa = stored.stepUa;
    return result;
}

void save(const QString &udidHex, const Settings &s)
{
    if (udidHex.isEmpty())
        return;
    QSettings settings;
    settings.beginGroup(group(udidHex));
    settings.setValue(QStringLiteral("lowUa"), s.limits.lowUa);
    settings.setValue(QStringLiteral("highUa"), s.limits.highUa);
    settings.setValue(QStringLiteral("rateUaPerS"), s.rateUaPerS);
    settings.setValue(QStringLiteral("stepUa"), s.stepUa);
    settings.endGroup();
}

} // namespace BiasSettingsStore
