/*
 * Holds the stop request's repeat listener for as long as the guard lives, and answers a repeat
 * with warn() or, soon enough after a warning, with leave().
 */
#include "ReturnGuard.h"

#include <utility>

ReturnGuard::ReturnGuard(StopRequest &stop, std::function<void()> warn, std::function<void()> leave)
    : stop(stop), warn(std::move(warn)), leave(std::move(leave))
{
    this->stop.setRepeatListener([this] { repeated(); });
}

ReturnGuard::~ReturnGuard()
{
    stop.setRepeatListener({});
}

void ReturnGuard::repeated()
{
    if (hasLeft)
        return;
    // The timer is invalid until the first warning, so the first repeat cannot leave.
    if (sinceWarning.isValid() && sinceWarning.elapsed() <= leaveWindowMs) {
        hasLeft = true;
        leave();
        return;
    }
    sinceWarning.start();
    warn();
}
