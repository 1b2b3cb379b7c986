#include "PrintableText.h"

namespace PrintableText {

namespace {

constexpr int hexBase = 16;
constexpr int escapeDigits = 2;

} // namespace

QString of(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // C0 and C1 controls, DEL, and the backslash that starts an escape.
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == '\\')
            shown += QStringLiteral("\\x%1").arg(u, escapeDigits, hexBase, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

} // namespace PrintableText
