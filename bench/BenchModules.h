#ifndef BENCHMODULES_H
#define BENCHMODULES_H

#include <QtGlobal>

// The simulated modules the benchmarks talk to.
namespace benchModules {

constexpr quint8 sspdAddress = 3;
constexpr quint8 tempAddress = 12;
// No simulated module sits here: requests to it are never answered.
constexpr quint8 silentAddress = 200;

const char *const sspdType = "ZR7SDM0V1";
const char *const tempType = "ZR7TDM0V1";

} // namespace benchModules

#endif // BENCHMODULES_H
