#ifndef COMMANDCLOCK_H
#define COMMANDCLOCK_H

#include "zrctl/StopRequest.h"

#include <QElapsedTimer>

// The time a command keeps its pace by (the pauses of a current ramp). This
// one is the wall clock and pauses processing events; a test puts in one
// that notes the pauses and moves on at once.
class CommandClock
{
public:
    CommandClock();
    virtual ~CommandClock() = default;

    // Milliseconds since the clock was made.
    virtual qint64 nowMs() const;
    // Waits ms milliseconds, or less when stop is requested meanwhile.
    virtual void pause(int ms, const StopRequest &stop);

private:
    QElapsedTimer started;
};

#endif // COMMANDCLOCK_H
