#ifndef PHYSICALUNITS_H
#define PHYSICALUNITS_H

// The modules' records carry amperes and volts; people read, type and file
// microamperes and millivolts.
namespace PhysicalUnits {

inline constexpr double microamperesPerAmpere = 1e6;
inline constexpr double amperesPerMicroampere = 1e-6;
inline constexpr double millivoltsPerVolt = 1e3;
inline constexpr double voltsPerMillivolt = 1e-3;

} // namespace PhysicalUnits

#endif // PHYSICALUNITS_H
