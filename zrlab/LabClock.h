#ifndef LABCLOCK_H
#define LABCLOCK_H

class MeasureClock;

// The workbench's one clock for ramps and sweeps. It lives as long as the
// program, so a sweep that goes on after its window has closed (its way
// back) never outlives the clock it runs on.
namespace LabClock {

MeasureClock &shared();

} // namespace LabClock

#endif // LABCLOCK_H
