/*
 * Converts numbers to text and back with to_chars and from_chars, which ignore the locale, so the
 * decimal sign is a point everywhere. A float survives the round trip: NaNs travel as their bit
 * pattern, other values as decimal text. The parsers change value only when the whole text was
 * accepted.
 */
#include "NumberText.h"

#include <QByteArray>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

namespace NumberText {

namespace {

// Nine significant digits tell any two floats apart: 0.1f becomes "0.100000001" and reads back as
// the same float.
constexpr int roundTripDigits = 9;
constexpr int bitPatternDigits = 8;
constexpr int hexBase = 16;
const QLatin1String bitPatternPrefix("0x");

// The text without blanks and without one leading '+', which from_chars
// does not take.
QByteArray numberBytes(const QString &text)
{
    QByteArray bytes = text.trimmed().toLatin1();
    // Without the two exceptions "+-5" would lose its plus and pass as -5.
    if (bytes.startsWith('+') && !bytes.startsWith("+-") && !bytes.startsWith("++"))
        bytes.remove(0, 1);
    return bytes;
}

template <class T>
bool parseWhole(const QByteArray &bytes, T &value)
{
    if (bytes.isEmpty())
        return false;
    const char *begin = bytes.constData();
    const char *end = begin + bytes.size();
    T parsed{};
    const std::from_chars_result result = std::from_chars(begin, end, parsed, std::chars_format::general);
    // Refuses values out of range as well as leftovers: "1.5x" stops at the x, short of end.
    if (result.ec != std::errc() || result.ptr != end)
        return false;
    value = parsed;
    return true;
}

} // namespace

QString fromFloat(float value)
{
    // Decimal text would lose a NaN's sign and payload; the usual quiet NaN is written as
    // "0x7fc00000".
    if (std::isnan(value)) {
        quint32 bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return bitPatternPrefix + QStringLiteral("%1").arg(bits, bitPatternDigits, hexBase, QLatin1Char('0'));
    }
    char buffer[32];
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, roundTripDigits);
    return QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
}

bool toFloat(const QString &text, float &value)
{
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(bitPatternPrefix, Qt::CaseInsensitive)) {
        const QString digits = trimmed.mid(bitPatternPrefix.size());
        if (digits.size() != bitPatternDigits)
            return false;
        // toUInt would itself accept a second "0x" or a sign, so each character must be a hex
        // digit; after this the conversion cannot fail.
        for (const QChar c : digits) {
            if (c.unicode() > 0x7f || !std::isxdigit(static_cast<unsigned char>(c.toLatin1())))
                return false;
        }
        const quint32 bits = digits.toUInt(nullptr, hexBase);
        std::memcpy(&value, &bits, sizeof value);
        return true;
    }
    return parseWhole(numberBytes(trimmed), value);
}

bool toFiniteDouble(const QString &text, double &value)
{
    double parsed = 0.0;
    // from_chars also reads "inf" and "nan", which toFloat lets through but this function refuses.
    if (!parseWhole(numberBytes(text), parsed) || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

} // namespace NumberText
