#include "MeasureClock.h"

#include <QTimer>

#include <algorithm>

void MeasureClock::after(int ms, QObject *context, std::function<void()> then)
{
    // No pause: one queued call is cheaper than a timer object of its own.
    if (ms <= 0) {
        QMetaObject::invokeMethod(context, std::move(then), Qt::QueuedConnection);
        return;
    }
    QTimer::singleShot(ms, Qt::PreciseTimer, context, std::move(then));
}
