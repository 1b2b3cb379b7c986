/*
 * Reads and rewrites one settings entry. Each reading drops malformed and repeated texts by way of
 * split(), so a damaged text is gone for good after the next remember().
 */
#include "RecentUnits.h"

#include <QSettings>

namespace RecentUnits {

namespace {

const QString settingsKey = QStringLiteral("recentUnits");

} // namespace

QStringList list()
{
    QSettings settings;
    QStringList entries = settings.value(settingsKey).toStringList();
    QStringList valid;
    for (const QString &entry : qAsConst(entries)) {
        QString address;
        quint16 port = 0;
        if (split(entry, address, port) && !valid.contains(entry))
            valid << entry;
    }
    return valid.mid(0, kept);
}

void remember(const QString &address, quint16 port)
{
    const QString entry = QStringLiteral("%1:%2").arg(address).arg(port);
    QStringList entries = list();
    // Removing before prepending moves a known unit to the front instead of listing it twice.
    entries.removeAll(entry);
    entries.prepend(entry);
    QSettings settings;
    settings.setValue(settingsKey, QVariant(entries.mid(0, kept)));
}

bool split(const QString &entry, QString &address, quint16 &port)
{
    // The last colon counts, so an address may hold colons itself: "::1:9876" gives "::1" and
    // 9876.
    const int colon = entry.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    bool ok = false;
    const uint number = entry.midRef(colon + 1).toUInt(&ok);
    // Tested before the narrowing below, which would turn 70000 into 4464.
    if (!ok || number < 1 || number > 65535)
        return false;
    address = entry.left(colon);
    port = static_cast<quint16>(number);
    return true;
}

} // namespace RecentUnits
