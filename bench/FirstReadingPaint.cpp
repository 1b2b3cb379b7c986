#include "FirstReadingPaint.h"

#include <QEvent>
#include <QLabel>

namespace {

// The SSPD page's label for current and voltage; empty until the first reading.
const char *const readingLabelName = "lbData";

} // namespace

FirstReadingPaint::FirstReadingPaint(const QElapsedTimer &clock, QObject *parent) : QObject(parent), clock(clock)
{
}

bool FirstReadingPaint::eventFilter(QObject *watched, QEvent *event)
{
    if (paintedNs < 0 && event->type() == QEvent::Paint && watched->objectName() == QLatin1String(readingLabelName)) {
        const auto *label = qobject_cast<QLabel *>(watched);
        if (label && !label->text().isEmpty())
            paintedNs = clock.nsecsElapsed();
    }
    return QObject::eventFilter(watched, event);
}
