#ifndef RETURNGUARD_H
#define RETURNGUARD_H

#include "zrctl/StopRequest.h"

#include <QElapsedTimer>

#include <functional>

// What the stop requests after the first mean while a command brings the
// bias back to where it belongs (a sweep's return ramp, a ramp finishing
// its step): the next one only warns, and only one more within
// leaveWindowMs of that warning leaves the bias where it is. A late one
// warns again. Without it a second Ctrl-C would end zrctl at once and leave
// a detector biased anywhere on the way.
class ReturnGuard
{
public:
    static constexpr int leaveWindowMs = 2000;

    // warn says what goes on and how to leave; leave ends the command's
    // wait. Both run from the event loop, inside StopRequest::request().
    ReturnGuard(StopRequest &stop, std::function<void()> warn, std::function<void()> leave);
    ~ReturnGuard();
    ReturnGuard(const ReturnGuard &) = delete;
    ReturnGuard &operator=(const ReturnGuard &) = delete;

    // The user chose to leave the bias where it is.
    bool left() const { return hasLeft; }

private:
    void repeated();

    StopRequest &stop;
    std::function<void()> warn;
    std::function<void()> leave;
    QElapsedTimer sinceWarning;
    bool hasLeft = false;
};

#endif // RETURNGUARD_H
