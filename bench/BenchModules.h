#ifndef BENCHMODULES_H
#define BENCHMODULES_H

#include "SimulatorProcess.h"

#include <QtGlobal>

// The simulated modules the benchmarks talk to.
namespace benchModules {

constexpr quint8 sspdAddress = 3;
constexpr quint8 tempAddress = 12;
// No simulated module sits here: requests to it are never answered.
constexpr quint8 silentAddress = 200;

const char *const sspdType = "ZR7SDM0V1";
const char *const tempType = "ZR7TDM0V1";

// A unit as the measurement layer and the workbench watch it: SSPD modules
// at 1 to 12, temperature modules at 13 to 16.
constexpr int monitoredSspdCount = 12;
constexpr int monitoredTempCount = 4;
constexpr int monitoredCount = monitoredSspdCount + monitoredTempCount;

inline QVector<SimulatorProcess::Module> monitoredModules()
{
    QVector<SimulatorProcess::Module> modules;
    for (int address = 1; address <= monitoredCount; ++address)
        modules.append({address, QString::fromLatin1(address <= monitoredSspdCount ? sspdType : tempType)});
    return modules;
}

} // namespace benchModules

#endif // BENCHMODULES_H
