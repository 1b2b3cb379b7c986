#include "ModuleListParser.h"

#include <QStringList>

namespace ModuleListParser {

namespace {

constexpr int fieldsPerEntry = 3;

// The piece after the first "=", up to the next "=" or the end; false when there is no "=".
bool valueOf(const QString &field, QString &value)
{
    const QStringList pieces = field.split(QLatin1Char('='));
    if (pieces.size() < 2)
        return false;
    value = pieces.at(1);
    return true;
}

} // namespace

QVector<Entry> parse(const QString &text)
{
    QVector<Entry> entries;
    const QStringList items = text.split(QStringLiteral("<br>"));
    for (const QString &item : items) {
        const QStringList fields = item.split(QLatin1Char(':'));
        if (fields.size() != fieldsPerEntry)
            continue;
        QString addressText;
        Entry entry;
        if (!valueOf(fields.at(1), addressText) || !valueOf(fields.at(2), entry.typeText))
            continue;
        entry.number = addressText.toInt(nullptr, 10);
        entries.append(entry);
    }
    return entries;
}

} // namespace ModuleListParser
