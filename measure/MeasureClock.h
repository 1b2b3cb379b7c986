#ifndef MEASURECLOCK_H
#define MEASURECLOCK_H

#include <QElapsedTimer>

#include <functional>

// The time and the waits of ramps and sweeps. This one is the wall clock,
// waiting in place while events are processed; tests put a clock of their
// own in its place to check the plan without waiting for it.
class MeasureClock
{
public:
    MeasureClock() { clock.start(); }
    virtual ~MeasureClock() = default;

    virtual qint64 elapsedMs() const { return clock.elapsed(); }
    // Waits ms milliseconds, or less when stop() becomes true; returns false then.
    virtual bool waitMs(int ms, const std::function<bool()> &stop);

private:
    QElapsedTimer clock;
};

#endif // MEASURECLOCK_H
