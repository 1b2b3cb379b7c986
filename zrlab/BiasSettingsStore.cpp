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
    Settings stored;
    stored.limits.lowUa = settings.value(QStringLiteral("lowUa"), result.limits.lowUa).toDouble();
    stored.limits.highUa = settings.value(QStringLiteral("highUa"), result.limits.highUa).toDouble();
    stored.rateUaPerS = settings.value(QStringLiteral("rateUaPerS"), result.rateUaPerS).toDouble();
    stored.stepUa = settings.value(QStringLiteral("stepUa"), result.stepUa).toDouble();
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
