#ifndef BIASSETTINGSSTORE_H
#define BIASSETTINGSSTORE_H

#include "measure/RampPlan.h"

#include <QString>

// The bias limits, ramp rate and step of each SSPD module, remembered in the
// program's settings under the module's unique identifier, so that they
// follow the module to another slot or unit.
namespace BiasSettingsStore {

struct Settings
{
    RampPlan::Limits limits;
    double rateUaPerS = RampPlan::defaultRateUaPerS;
    double stepUa = 1.0;
};

// The defaults for an identifier never seen (or an empty one); stored
// values that are not usable are replaced by the defaults.
Settings load(const QString &udidHex);
void save(const QString &udidHex, const Settings &settings);

} // namespace BiasSettingsStore

#endif // BIASSETTINGSSTORE_H
