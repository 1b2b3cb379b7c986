#ifndef SIMFAULTSET_H
#define SIMFAULTSET_H

#include "SimFaults.h"
#include "SimUnitFaults.h"

#include <map>

// Every fault switch of one simulated unit: answer faults for all modules and
// per bus address, and the unit's own service faults.
struct SimFaultSet
{
    SimFaults allModules;
    std::map<quint8, SimFaults> perModule;
    SimUnitFaults unit;

    bool operator==(const SimFaultSet &o) const
    {
        return allModules == o.allModules && perModule == o.perModule && unit == o.unit;
    }

    // The faults that apply to the answers of the module at this address.
    SimFaults forModule(quint8 address) const
    {
        const auto it = perModule.find(address);
        return it == perModule.end() ? allModules : SimFaults::combined(allModules, it->second);
    }
};

#endif // SIMFAULTSET_H
