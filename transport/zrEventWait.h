#ifndef ZREVENTWAIT_H
#define ZREVENTWAIT_H

#include <functional>

// The one place where the program waits in place on the GUI thread. Pending
// events (timers, input, socket traffic) are processed as they come, but the
// thread sleeps while none is pending instead of spinning on a core.
namespace zrEventWait {

// Processes events until done() returns true or, when timeoutMs is not
// negative, until timeoutMs milliseconds have passed. done() is checked before
// each round. Returns done()'s last result. With a negative timeout the caller
// must make sure that some event eventually makes done() true (a running
// timer, for instance); otherwise the wait never ends.
bool until(const std::function<bool()> &done, int timeoutMs = -1);

// Processes events for exactly timeoutMs milliseconds (nothing when it is 0 or less).
void forMs(int timeoutMs);

} // namespace zrEventWait

#endif // ZREVENTWAIT_H
