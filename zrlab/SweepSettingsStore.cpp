/*
 * Keeps the settings of a module's bias sweep in QSettings, one group per module identifier, so
 * each module gets its own back. save() writes the values as they are; load() does the checking
 * and takes over only those that are readable and within range. The caller therefore passes load()
 * settings already filled with its defaults.
 */
#include "SweepSettingsStore.h"

#include "measure/SweepFile.h"

#include <QSettings>

#include <cmath>

namespace SweepSettingsStore {

namespace {

// Both load() and save() use these keys; changing one orphans the values already stored under it.
const QString fromKey = QStringLiteral("fromUa");
const QString toKey = QStringLiteral("toUa");
const QString stepKey = QStringLiteral("stepUa");
const QString settleKey = QStringLiteral("settleMs");
const QString samplesKey = QStringLiteral("samples");
const QString sampleIntervalKey = QStringLiteral("sampleIntervalMs");
const QString backKey = QStringLiteral("back");
const QString onLatchKey = QStringLiteral("onLatch");
// No sweep point settles for longer than a minute.
constexpr int longestSettleMs = 60000;

QString group(const QString &udidHex)
{
    return QStringLiteral("sweeps/%1").arg(udidHex);
}

} // namespace

// True means that something was stored for the module, not that every value was taken. False
// leaves s untouched.
bool load(const QString &udidHex, BiasSweep::Settings &s)
{
    // Without an identifier, all such modules would share one group.
    if (udidHex.isEmpty())
        return false;
    QSettings settings;
    settings.beginGroup(group(udidHex));
    if (settings.childKeys().isEmpty())
        return false;
    // Both ends of the range are allowed. A missing or unreadable value fails the conversion and
    // leaves the caller's value.
    auto number = [&settings](const QString &key, double &value, double lowest, double highest) {
        bool ok = false;
        const double stored = settings.value(key).toDouble(&ok);
        if (ok && std::isfinite(stored) && stored >= lowest && stored <= highest)
            value = stored;
    };
    auto whole = [&settings](const QString &key, int &value, int lowest, int highest) {
        bool ok = false;
        const int stored = settings.value(key).toInt(&ok);
        if (ok && stored >= lowest && stored <= highest)
            value = stored;
    };
    number(fromKey, s.fromUa, -RampPlan::moduleLimitUa, RampPlan::moduleLimitUa);
    number(toKey, s.toUa, -RampPlan::moduleLimitUa, RampPlan::moduleLimitUa);
    number(stepKey, s.stepUa, RampPlan::minStepUa, RampPlan::moduleLimitUa);
    // A stored 60000 is taken, 60001 is not and the caller's time stays; it is not cut down to the
    // limit.
    whole(settleKey, s.settleMs, 0, longestSettleMs);
    whole(samplesKey, s.samples, 1, BiasSweep::maxSamples);
    whole(sampleIntervalKey, s.sampleIntervalMs, 0, BiasSweep::maxSampleIntervalMs);
    // Compared as text because toBool() would give false for a missing value and so override the
    // caller's.
    const QString back = settings.value(backKey).toString();
    if (back == QLatin1String("true") || back == QLatin1String("false"))
        s.back = back == QLatin1String("true");
    const QString onLatch = settings.value(onLatchKey).toString();
    for (const BiasSweep::LatchPolicy policy :
         {BiasSweep::LatchPolicy::Stop, BiasSweep::LatchPolicy::Reset, BiasSweep::LatchPolicy::Continue}) {
        if (onLatch == SweepFile::latchPolicyName(policy))
            s.onLatch = policy;
    }
    settings.endGroup();
    return true;
}

void save(const QString &udidHex, const BiasSweep::Settings &s)
{
    if (udidHex.isEmpty())
        return;
    QSettings settings;
    settings.beginGroup(group(udidHex));
    settings.setValue(fromKey, s.fromUa);
    settings.setValue(toKey, s.toUa);
    settings.setValue(stepKey, s.stepUa);
    settings.setValue(settleKey, s.settleMs);
    settings.setValue(samplesKey, s.samples);
    settings.setValue(sampleIntervalKey, s.sampleIntervalMs);
    settings.setValue(backKey, s.back);
    // Stored by name, the same one load() compares with, so the order of the enum's values may
    // change.
    settings.setValue(onLatchKey, SweepFile::latchPolicyName(s.onLatch));
    settings.endGroup();
}

} // namespace SweepSettingsStore
