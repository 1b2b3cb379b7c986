/*
 * Counts time from construction; a pause hands its stop check to the event wait.
 */
#include "CommandClock.h"

#include "transport/zrEventWait.h"

CommandClock::CommandClock()
{
    started.start();
}

qint64 CommandClock::nowMs() const
{
    return started.elapsed();
}

void CommandClock::pause(int ms, const StopRequest &stop)
{
    zrEventWait::until([&stop] { return stop.requested(); }, ms);
}
