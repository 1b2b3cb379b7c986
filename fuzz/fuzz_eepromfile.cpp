// The EEPROM constants file that zrctl eeprom-put reads: what eeprom-get
// printed, edited by hand, so any bytes at all.
//
// Input: a mode byte, whose lowest bit picks the module kind (and with it
// the pair names), then the file:
//   mode / 2 % 3 == 0: the bytes as they are
//   mode / 2 % 3 == 1: each byte picks a piece from a vocabulary of the
//                      format's names, separators, comments and numbers
//   mode / 2 % 3 == 2: lines of three bytes each: what the line is (a pair
//                      of one of the kind's names, of another kind's name, a
//                      comment, a blank line, a line without "="), then the
//                      two numbers; every name of the kind follows at the
//                      input's end, so that whole files are common
// After the file, nothing: the comment eeprom-get would write is made from
// the file's own first bytes, shown as eeprom-get shows a unit's text.
//
// Checked: a refused file gives no pairs and names a line of the file or
// the names it lacks; a file that reads is written back (with the comment)
// as text that reads to the same bits, and that text written again is the
// same text.

#include "fuzz/FileFuzzSupport.h"
#include "zrctl/EepromFile.h"
#include "zrctl/PrintableText.h"

namespace {

using fuzz::ByteStream;

constexpr int modeCount = 3;
constexpr int commentBytes = 40;

const fuzz::Vocabulary pieces = {
    "currentAdcCoeff", "voltageAdcCoeff", "tempSensorCurrentAdcCoeff", "pressSensorCoeff", " = ", "=", " ", "\t",
    "\n", "\r\n", "#", "# ", "1.5", "-0", "0x7fc00001", "nan", "1e50", "x", "\n\n", "==", "\xc3\xa9",
};

// How one line of the structured mode is made.
enum LineKind : std::uint8_t { pairLine, foreignName, comment, blank, noEquals, lineKindCount };

const fuzz::Vocabulary equalsSigns = {" = ", "=", " =\t", "  =  ", " = = "};
const fuzz::Vocabulary valueGaps = {" ", " ", "\t", "  ", ",", ""};

QByteArray pairText(const QString &name, ByteStream &in, std::uint8_t shape)
{
    QByteArray line = name.toUtf8();
    line += equalsSigns[shape % equalsSigns.size()];
    line += fuzz::pick(in, fuzz::numberPieces());
    line += valueGaps[(shape / equalsSigns.size()) % valueGaps.size()];
    line += fuzz::pick(in, fuzz::numberPieces());
    return line + '\n';
}

QByteArray linesFrom(const QStringList &names, const QStringList &foreign, ByteStream &in)
{
    QByteArray text;
    while (!in.atEnd()) {
        const std::uint8_t shape = in.byte();
        switch ((shape & 0x0f) % lineKindCount) {
        case pairLine:
            text += pairText(names.at((shape >> 4) % names.size()), in, shape >> 4);
            break;
        case foreignName:
            text += pairText(foreign.at((shape >> 4) % foreign.size()), in, shape >> 4);
            break;
        case comment:
            text += "# read from 127.0.0.1:9876\n";
            break;
        case blank:
            text += "  \r\n";
            break;
        default:
            text += names.at((shape >> 4) % names.size()).toUtf8() + " 1 2\n";
            break;
        }
    }
    for (const QString &name : names)
        text += name.toUtf8() + " = 0 1\n";
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ByteStream in(data, size);
    const std::uint8_t mode = in.byte();
    const ModuleKind kind = mode & 1 ? ModuleKind::Temperature : ModuleKind::Sspd;
    const QStringList names = EepromFile::pairNames(kind);
    const QStringList foreign = EepromFile::pairNames(mode & 1 ? ModuleKind::Sspd : ModuleKind::Temperature);
    QByteArray text;
    switch (mode / 2 % modeCount) {
    case 0:
        text = fuzz::restOf(in);
        break;
    case 1:
        text = fuzz::piecesFrom(in, pieces);
        break;
    default:
        text = linesFrom(names, foreign, in);
        break;
    }

    // Nothing of a refused file may reach the module.
    QVector<CoeffPair_t> pairs;
    QString error;
    if (!EepromFile::read(text, names, pairs, error)) {
        ZR_FUZZ_CHECK(pairs.isEmpty());
        const int line = fuzz::lineOf(error);
        ZR_FUZZ_CHECK((line >= 1 && line <= text.count('\n') + 1) || error.startsWith(QLatin1String("no value for "))
                      || error.startsWith(QLatin1String("the file is larger")));
        return 0;
    }
    ZR_FUZZ_CHECK(pairs.size() == names.size());

    const QStringList comments = {PrintableText::of(QString::fromUtf8(text.left(commentBytes)))};
    const QByteArray written = EepromFile::write(names, pairs, comments);
    QVector<CoeffPair_t> back;
    QString backError;
    ZR_FUZZ_CHECK(EepromFile::read(written, names, back, backError));
    ZR_FUZZ_CHECK(fuzz::sameBits(back.constData(), pairs.constData(), pairs.size() * sizeof(CoeffPair_t)));
    ZR_FUZZ_CHECK(EepromFile::write(names, back, comments) == written);
    return 0;
}
