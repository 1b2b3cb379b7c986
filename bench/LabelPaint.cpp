#include "LabelPaint.h"

#include <QEvent>
#include <QLabel>

LabelPaint::LabelPaint(QLabel *label, const QElapsedTimer &clock, QObject *parent)
    : QObject(parent), label(label), clock(clock)
{
    label->installEventFilter(this);
}

void LabelPaint::expect(const QString &text)
{
    wanted = text;
    paintedNs = -1;
}

bool LabelPaint::eventFilter(QObject *watched, QEvent *event)
{
    // Before the label draws itself: the paint carries the text it has now.
    if (paintedNs < 0 && watched == label && event->type() == QEvent::Paint && !wanted.isEmpty()
        && label->text() == wanted) {
        paintedNs = clock.nsecsElapsed();
        emit painted();
    }
    return QObject::eventFilter(watched, event);
}
