/*
 * Times layout and paint events as they pass through notify(), adding each outermost delivery to
 * one of two totals while timing is on. startTiming() clears the totals; stopTiming() leaves them
 * readable.
 */
#include "EventTimingApplication.h"

#include <QElapsedTimer>
#include <QEvent>

EventTimingApplication::EventTimingApplication(int &argc, char **argv) : QApplication(argc, argv)
{
}

bool EventTimingApplication::notify(QObject *receiver, QEvent *event)
{
    const QEvent::Type type = event->type();
    const bool layout = type == QEvent::LayoutRequest;
    // The backing store flushes paint for the whole window in UpdateRequest.
    const bool paint = type == QEvent::UpdateRequest || type == QEvent::Paint;
    // With depth above 0 the event is already inside a timed one: a paint sent during a layout
    // pass counts as layout.
    if (!timing || depth > 0 || !(layout || paint))
        return QApplication::notify(receiver, event);

    ++depth;
    QElapsedTimer clock;
    clock.start();
    const bool result = QApplication::notify(receiver, event);
    (layout ? layoutTotal : paintTotal) += clock.nsecsElapsed();
    --depth;
    return result;
}

void EventTimingApplication::startTiming()
{
    timing = true;
    layoutTotal = 0;
    paintTotal = 0;
}

void EventTimingApplication::stopTiming()
{
    timing = false;
}
