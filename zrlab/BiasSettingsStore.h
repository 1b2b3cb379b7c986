#ifndef BIASSETTINGSSTORE_H
#define BIASSETTINGSSTORE_H

#include "measure/RampPlan.h"

#include <QString>

// The bias limits, ramp rate and step of each SSPD module, remembered in the
// program's settings under the module's unique identifier, so that they
// follow the module to another slot or unit; and whether the workbench
// resets the module's detector by itself when it latches.
namespace BiasSettingsStore {

// A module never seen gets the limits under these keys (defaultLimits/lowUa,
// defaultLimits/highUa), and these when they are missing or unusable: a
// detector is biased one way, well below the module's whole range.
constexpr double defaultLowUa = 0.0;
constexpr double defaultHighUa = 30.0;

struct Settings
{
    RampPlan::Limits limits{defaultLowUa, defaultHighUa};
    double rateUaPerS = RampPlan::defaultRateUaPerS;
    double stepUa = 1.0;
};

// The limits a module never seen gets, from the settings.
RampPlan::Limits defaultLimits();

// The defaults for an identifier never seen (or an empty one); stored
// values that are not usable are replaced by the defaults.
Settings load(const QString &udidHex);
void save(const QString &udidHex, const Settings &settings);

// The workbench's reset of a latched detector; off unless switched on for
// this identifier.
bool resetOnLatch(const QString &udidHex);
void setResetOnLatch(const QString &udidHex, bool on);

} // namespace BiasSettingsStore

#endif // BIASSETTINGSSTORE_H
