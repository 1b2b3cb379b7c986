#ifndef TRENDCOLOURS_H
#define TRENDCOLOURS_H

#include <QColor>
#include <QMap>
#include <QString>

// One colour per quantity of a module for the whole session: given when the
// quantity is first plotted and never changed, so ticking another quantity
// does not recolour the curves already shown.
class TrendColours
{
public:
    QColor of(const QString &historyKey);
    bool has(const QString &historyKey) const { return given.contains(historyKey); }

private:
    QMap<QString, QColor> given;
};

#endif // TRENDCOLOURS_H
