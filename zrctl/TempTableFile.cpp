/*
 * Turns the temperature table into CSV text and back. write() puts out the header and one row per
 * entry; read() goes through the lines once and parses them into a local array, which is copied to
 * the caller's table only when all entries are filled. Both directions leave the number format to
 * NumberText.
 */
#include "TempTableFile.h"

#include "zrctl/NumberText.h"

#include <QList>
#include <QStringList>

#include <algorithm>

namespace TempTableFile {

namespace {

constexpr int valuesPerRow = 2;
// Spreadsheets put it in front of the CSV they export as UTF-8.
const QByteArray utf8ByteOrderMark("\xef\xbb\xbf");

} // namespace

QString header()
{
    return QStringLiteral("value0,value1");
}

QByteArray write(const ZR7TDM0V1_TempTableEntry_t *table)
{
    QString text = header() + QLatin1Char('\n');
    for (int i = 0; i < rows; ++i) {
        text += NumberText::fromFloat(table[i].value[0]) + QLatin1Char(',')
                + NumberText::fromFloat(table[i].value[1]) + QLatin1Char('\n');
    }
    return text.toLatin1();
}

bool read(const QByteArray &text, ZR7TDM0V1_TempTableEntry_t *table, QString &error)
{
    // Comes before split(), so an oversized text is not broken into lines first.
    if (text.size() > maxFileSize) {
        error = QStringLiteral("the file is larger than %1 bytes; a table file is far smaller").arg(maxFileSize);
        return false;
    }
    ZR7TDM0V1_TempTableEntry_t entries[rows] = {};
    int filled = 0;
    const QList<QByteArray> lines =
        (text.startsWith(utf8ByteOrderMark) ? text.mid(utf8ByteOrderMark.size()) : text).split('\n');
    int lastLine = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNumber = i + 1;
        // trimmed() also takes off the CR of a CRLF line end. Blank lines are skipped but still
        // counted, so the line numbers in messages match the file.
        const QString line = QString::fromLatin1(lines.at(i)).trimmed();
        if (line.isEmpty())
            continue;
        lastLine = lineNumber;
        // The header is accepted in any letter case until a row has been filled. After that the
        // same text is parsed as a row and refused, since "value0" is not a number.
        if (filled == 0 && line.compare(header(), Qt::CaseInsensitive) == 0)
            continue;
        // Has to come before the parsing below, which would otherwise write past the end of
        // entries.
        if (filled == rows) {
            error = QStringLiteral("line %1: more than %2 rows; the table has %2 entries").arg(lineNumber).arg(rows);
            return false;
        }
        // split() keeps empty parts, so "1,2," gives three fields and is refused.
        const QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() != valuesPerRow) {
            error = QStringLiteral("line %1: expected two numbers separated by a comma, got %2 field(s)")
                        .arg(lineNumber)
                        .arg(fields.size());
            return false;
        }
        for (int v = 0; v < valuesPerRow; ++v) {
            if (!NumberText::toFloat(fields.at(v), entries[filled].value[v])) {
                error = QStringLiteral("line %1: \"%2\" is not a number in the float range")
                            .arg(lineNumber)
                            .arg(fields.at(v).trimmed().left(40));
                return false;
            }
        }
        ++filled;
    }
    if (filled != rows) {
        error = QStringLiteral("line %1: the file ends after %2 rows; the table has %3 entries")
                    .arg(lastLine + 1)
                    .arg(filled)
                    .arg(rows);
        return false;
    }
    std::copy(entries, entries + rows, table);
    return true;
}

} // namespace TempTableFile
