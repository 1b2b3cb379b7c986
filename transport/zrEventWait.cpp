#include "zrEventWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace zrEventWait {

bool until(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    if (timeoutMs == 0)
        return false;
    if (timeoutMs < 0) {
        // No deadline to keep: every exchange with the unit waits here, so
        // it costs no timer object, just the rounds of the loop.
        do
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        while (!done());
        return true;
    }

    // processEvents(flags, maxtime) drops WaitForMoreEvents and spins, and a
    // bare WaitForMoreEvents sleeps past any deadline unless a timer wakes it:
    // so the deadline is a real timer, and each round may sleep until the next event.
    bool expired = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &deadline, [&expired] { expired = true; });
    deadline.start(timeoutMs);

    while (!expired) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (done())
            return true;
    }
    return false;
}

void forMs(int timeoutMs)
{
    if (timeoutMs <= 0)
        return;
    until([] { return false; }, timeoutMs);
}

} // namespace zrEventWait
