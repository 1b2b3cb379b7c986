// The module list text, as the control unit (or any peer) may send it.
//
// Input: a mode byte, then the text's bytes.
//   mode % 3 == 0: the bytes as UTF-8 (what the transport decodes)
//   mode % 3 == 1: the bytes as Latin-1
//   mode % 3 == 2: each byte picks a piece from a small vocabulary of the
//                  list's own separators and typical field contents, so that
//                  entries of the right shape are common
// The mode byte's upper bits choose where the text is cut in two for the
// check that a "<br>" between two texts keeps their entries apart.

#include "modulelist/ModuleListParser.h"
#include "fuzz/FuzzSupport.h"

#include <QString>
#include <QStringList>

namespace {

using fuzz::ByteStream;

constexpr int modeCount = 3;
constexpr int cutSteps = 64;
const QString separator = QStringLiteral("<br>");

const char *const vocabulary[] = {
    "<br>", ":", "=", "=", "S0", "A", "3", "12", "-1", "300", "2147483648", " ", "+7",
    "ZR7SDM0V1", "ZR7TDM0V1", "ZR7SD", "ZR7TD", "zr7sd", "<br", "br>", "\r\n", "\xc3\xa9", "",
};
constexpr int vocabularySize = sizeof(vocabulary) / sizeof(vocabulary[0]);

QString textFrom(std::uint8_t mode, ByteStream &in)
{
    const fuzz::Bytes bytes = in.bytes(SIZE_MAX);
    const auto *chars = reinterpret_cast<const char *>(bytes.data());
    switch (mode % modeCount) {
    case 0:
        return QString::fromUtf8(chars, int(bytes.size()));
    case 1:
        return QString::fromLatin1(chars, int(bytes.size()));
    default: {
        QString text;
        for (std::uint8_t b : bytes)
            text += QString::fromUtf8(vocabulary[b % vocabularySize]);
        return text;
    }
    }
}

void checkEntries(const QString &text, const QVector<ModuleListParser::Entry> &entries)
{
    // At most one entry per "<br>"-separated piece.
    ZR_FUZZ_CHECK(entries.size() <= text.count(separator) + 1);
    for (const ModuleListParser::Entry &entry : entries) {
        // The type text is one "="-piece of one ":"-field of one entry.
        ZR_FUZZ_CHECK(!entry.typeText.contains(QLatin1Char('=')));
        ZR_FUZZ_CHECK(!entry.typeText.contains(QLatin1Char(':')));
        ZR_FUZZ_CHECK(!entry.typeText.contains(separator));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ByteStream in(data, size);
    const std::uint8_t mode = in.byte();
    const QString text = textFrom(mode, in);

    const QVector<ModuleListParser::Entry> entries = ModuleListParser::parse(text);
    checkEntries(text, entries);

    // Entries never reach across a "<br>": two texts joined by one list the
    // entries of the first, then those of the second.
    const int cut = int(qint64(text.size()) * (mode / modeCount % cutSteps) / cutSteps);
    const QString first = text.left(cut);
    const QString second = text.mid(cut);
    const QVector<ModuleListParser::Entry> joined = ModuleListParser::parse(first + separator + second);
    ZR_FUZZ_CHECK(joined == ModuleListParser::parse(first) + ModuleListParser::parse(second));
    return 0;
}
