#include "CorePinning.h"

CorePinning::CorePinning()
{
    CPU_ZERO(&previous);
    if (sched_getaffinity(0, sizeof previous, &previous) != 0)
        return;
    const int current = sched_getcpu();
    if (current < 0 || !CPU_ISSET(current, &previous))
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(current, &one);
    pinned = sched_setaffinity(0, sizeof one, &one) == 0;
    if (pinned)
        pinnedCore = current;
}

CorePinning::~CorePinning()
{
    if (pinned)
        sched_setaffinity(0, sizeof previous, &previous);
}
