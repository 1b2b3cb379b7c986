#ifndef LABSTYLE_H
#define LABSTYLE_H

#include <QString>
#include <QWidget>

namespace LabStyle {

// QWidget::setStyleSheet polishes the widget anew even when the sheet is the
// one it has, which relayouts and repaints its card; the cards are refreshed
// twice a second, so a sheet is set only when it changes.
inline void setStyleSheet(QWidget *widget, const QString &sheet)
{
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

} // namespace LabStyle

#endif // LABSTYLE_H
