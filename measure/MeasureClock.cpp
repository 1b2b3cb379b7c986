#include "MeasureClock.h"

#include "transport/zrEventWait.h"

bool MeasureClock::waitMs(int ms, const std::function<bool()> &stop)
{
    if (stop && stop())
        return false;
    if (ms <= 0)
        return true;
    if (!stop) {
        zrEventWait::forMs(ms);
        return true;
    }
    return !zrEventWait::until(stop, ms);
}
