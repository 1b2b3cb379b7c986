#include "CardArea.h"

#include <QAccessibleWidget>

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
