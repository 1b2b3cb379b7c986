/*
 * Hands out one function-local static clock, built on first use.
 */
#include "LabClock.h"

#include "measure/MeasureClock.h"

namespace LabClock {

MeasureClock &shared()
{
    static MeasureClock clock;
    return clock;
}

} // namespace LabClock
