/*
 * Puts an action off to the event loop and looks again every retryMs until the link is free, then
 * runs it.
 */
#include "LinkIdle.h"

#include "measure/UnitLink.h"

#include <QPointer>
#include <QTimer>

namespace LinkIdle {

void run(UnitLink &link, QObject *context, std::function<void()> action)
{
    // The link may be deleted while a timer is pending; the action is then dropped.
    QPointer<UnitLink> guardedLink(&link);
    QTimer::singleShot(0, context, [guardedLink, context, action = std::move(action)]() mutable {
        if (!guardedLink)
            return;
        if (guardedLink->isBusy()) {
            QTimer::singleShot(retryMs, context, [guardedLink, context, action = std::move(action)]() mutable {
                if (guardedLink)
                    run(*guardedLink, context, std::move(action));
            });
            return;
        }
        action();
    });
}

} // namespace LinkIdle
