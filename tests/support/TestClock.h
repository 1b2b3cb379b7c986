#ifndef TESTCLOCK_H
#define TESTCLOCK_H

// A clock for ramps and sweeps whose pauses take no time: it notes them,
// moves its own time on at once and calls back from the event loop. A test
// moves nowMs itself where time passes otherwise (an exchange that takes a
// while). Only for one procedure at a time: the pauses of two would add up.

#include "measure/MeasureClock.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

namespace zrtest {

class TestClock : public MeasureClock
{
public:
    qint64 elapsedMs() const override { return nowMs; }
    void after(int ms, QObject *context, std::function<void()> then) override
    {
        waits.push_back(ms);
        if (onWait)
            onWait();
        nowMs += std::max(0, ms);
        QTimer::singleShot(0, context, std::move(then));
    }

    qint64 nowMs = 0;
    std::vector<int> waits;
    // Called with each pause before the time moves on.
    std::function<void()> onWait;
};

} // namespace zrtest

#endif // TESTCLOCK_H
