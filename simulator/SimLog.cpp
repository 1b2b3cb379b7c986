/*
 * Turns notes and raw bytes into log lines on standard error, and writes none of them unless
 * verbose is on.
 */
#include "SimLog.h"

#include <QTextStream>

#include <cstdio>

namespace {

constexpr uchar firstPrintable = 0x20;
constexpr uchar lastPrintable = 0x7e;

} // namespace

QString SimLog::shown(const QByteArray &bytes)
{
    QString out;
    for (const char c : bytes) {
        const auto u = static_cast<uchar>(c);
        // The backslash is escaped too, so a backslash in the result always starts an escape:
        // bytes 03 41 5c give \x03A\x5c.
        if (u >= firstPrintable && u <= lastPrintable && u != '\\')
            out += QLatin1Char(c);
        else
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return out;
}

void SimLog::note(const QString &text) const
{
    if (verbose)
        line(QStringLiteral("-- ") + text);
}

void SimLog::traffic(const QString &direction, const QByteArray &bytes) const
{
    // The bytes are filled in last, so a "%1" among them is not taken for a placeholder.
    if (verbose)
        line(QStringLiteral("%1 %2 bytes: %3").arg(direction).arg(bytes.size()).arg(shown(bytes)));
}

void SimLog::line(const QString &text) const
{
    // Flushed at once: a watcher reads the log while the unit runs.
    QTextStream err(stderr);
    err << text << '\n';
    err.flush();
}
