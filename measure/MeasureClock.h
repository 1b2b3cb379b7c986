#ifndef MEASURECLOCK_H
#define MEASURECLOCK_H

#include <QElapsedTimer>

#include <functional>

class QObject;

// The time and the pauses of ramps and sweeps. This one is the wall clock,
// with its pauses on timers; tests put a clock of their own in its place to
// check the plan without waiting for it. Nothing here waits in place.
class MeasureClock
{
public:
    MeasureClock() { clock.start(); }
    virtual ~MeasureClock() = default;

    virtual qint64 elapsedMs() const { return clock.elapsed(); }
    // Calls then once, from the event loop, ms milliseconds from now (at
    // once for 0 or less); never after context is gone.
    virtual void after(int ms, QObject *context, std::function<void()> then);

private:
    QElapsedTimer clock;
};

#endif // MEASURECLOCK_H
