#ifndef FILEFUZZSUPPORT_H
#define FILEFUZZSUPPORT_H

// Shared by the harnesses of the files a user hands to zrctl (table and
// constants files, written by hand or exported from a spreadsheet): text
// pieced together from vocabularies, numbers as such files hold them, and
// the line an error message names.

#include "fuzz/FuzzSupport.h"

#include <QByteArray>
#include <QString>

#include <cstring>
#include <vector>

namespace fuzz {

using Vocabulary = std::vector<const char *>;

// The piece the next byte chooses.
inline const char *pick(ByteStream &in, const Vocabulary &vocabulary)
{
    return vocabulary[in.byte() % vocabulary.size()];
}

// One piece per remaining byte of the input.
inline QByteArray piecesFrom(ByteStream &in, const Vocabulary &vocabulary)
{
    QByteArray text;
    while (!in.atEnd())
        text += pick(in, vocabulary);
    return text;
}

// The rest of the input as it is.
inline QByteArray restOf(ByteStream &in)
{
    const Bytes bytes = in.bytes(SIZE_MAX);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

// Numbers as a file may hold them: plain, signed, padded, in exponent form,
// as bit patterns (a NaN with a payload among them), at and beyond the
// float range, and things that are no number at all.
inline const Vocabulary &numberPieces()
{
    static const Vocabulary pieces = {
        "0", "-0", "1.5", "+3", " 2 ", "-2e-7", "1e38", "3.40282347e38", "3.5e38", "1e-45", "1e-50",
        "inf", "-inf", "nan", "-nan", "0x7fc00001", "0xFFFFFFFF", "0x80000000", "0x123", "0x3fc0000g",
        "1,5", "1.0.0", "abc", "", "++1", "0.1", "4.2", "1e", ".5", "5.",
    };
    return pieces;
}

// The line number an error message begins with ("line 7: ..."); 0 when it
// begins otherwise.
inline int lineOf(const QString &error)
{
    static const QString prefix = QStringLiteral("line ");
    if (!error.startsWith(prefix))
        return 0;
    const int colon = error.indexOf(QLatin1Char(':'));
    bool ok = false;
    const int line = error.mid(prefix.size(), colon - prefix.size()).toInt(&ok);
    return ok ? line : 0;
}

inline bool sameBits(const void *a, const void *b, std::size_t size)
{
    return std::memcmp(a, b, size) == 0;
}

} // namespace fuzz

#endif // FILEFUZZSUPPORT_H
