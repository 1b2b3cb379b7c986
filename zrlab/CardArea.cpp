#include "CardArea.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QGridLayout>

#include <algorithm>

namespace {

QAccessibleInterface *cardAreaInterface(const QString &className, QObject *object)
{
    if (className == QLatin1String("CardArea") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Client);
    return nullptr;
}

} // namespace

CardArea::CardArea(QWidget *parent) : QScrollArea(parent)
{
    // Installing twice is a no-op; the factory stays for the program's life.
    QAccessible::installFactory(cardAreaInterface);
}

int CardArea::rowsHeight() const
{
    const auto *grid = widget() ? qobject_cast<const QGridLayout *>(widget()->layout()) : nullptr;
    if (!grid)
        return 0;
    int height = 0;
    int rows = 0;
    for (int row = 0; row < grid->rowCount() && rows < rowsShown; ++row) {
        int rowHeight = 0;
        for (int column = 0; column < grid->columnCount(); ++column) {
            QLayoutItem *item = grid->itemAtPosition(row, column);
            if (item && item->widget() && !item->isEmpty())
                rowHeight = std::max(rowHeight, item->sizeHint().height());
        }
        // The grid's rows without cards (the stretch below them) take no room.
        if (rowHeight == 0)
            continue;
        height += rowHeight + (rows > 0 ? grid->verticalSpacing() : 0);
        ++rows;
    }
    if (rows == 0)
        return 0;
    const QMargins margins = grid->contentsMargins();
    return height + margins.top() + margins.bottom();
}

QSize CardArea::minimumSizeHint() const
{
    QSize size = QScrollArea::minimumSizeHint();
    const int cards = rowsHeight();
    if (cards > 0)
        size.setHeight(std::max(size.height(), cards + 2 * frameWidth()));
    return size;
}

bool CardArea::eventFilter(QObject *watched, QEvent *event)
{
    // Cards came or went, or one grew: the room asked for changes with them.
    // Only a change is told, or the splitter's layout and this one's would
    // keep asking each other.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        const int height = rowsHeight();
        if (height != askedHeight) {
            askedHeight = height;
            updateGeometry();
        }
    }
    return QScrollArea::eventFilter(watched, event);
}
