/*
 * Checks and rewrites each group of a dotted address before QHostAddress sees the text.
 */
#include "zrHostAddress.h"

#include <QStringList>

namespace zrHostAddress {

QHostAddress fromDottedDecimal(const QString &text)
{
    const QStringList groups = text.split(QLatin1Char('.'));
    if (groups.size() != 4)
        return QHostAddress();

    QStringList canonical;
    for (const QString &group : groups) {
        if (group.isEmpty() || group.size() > 3)
            return QHostAddress();
        for (const QChar c : group) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return QHostAddress();
        }
        const int value = group.toInt();
        if (value > 255)
            return QHostAddress();
        // Writing the number back drops leading zeros: "010" gives 10, which QHostAddress cannot
        // take for octal 8.
        canonical << QString::number(value);
    }
    return QHostAddress(canonical.join(QLatin1Char('.')));
}

} // namespace zrHostAddress
