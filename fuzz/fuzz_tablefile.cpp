// The temperature table file that zrctl table-put reads: edited by hand or
// exported from a spreadsheet, so any bytes at all.
//
// Input: a mode byte, then the file:
//   mode % 3 == 0: the bytes as they are
//   mode % 3 == 1: each byte picks a piece from a vocabulary of the format's
//                  header, separators, line ends and numbers
//   mode % 3 == 2: 100 rows (the header first when the mode's next bit is
//                  set), each made of three bytes: the two numbers and what
//                  separates and ends them; rows past the input's end are
//                  "0,0", so that whole tables are common
//
// Checked: a refused file leaves the table untouched and names a line of
// the file; a file that reads is written back as text that reads to the
// same bits, and that text written again is the same text.

#include "fuzz/FileFuzzSupport.h"
#include "zrctl/TempTableFile.h"

namespace {

using fuzz::ByteStream;

constexpr int modeCount = 3;
constexpr int tableBytes = TempTableFile::rows * int(sizeof(ZR7TDM0V1_TempTableEntry_t));
constexpr unsigned char untouched = 0xa5;

const fuzz::Vocabulary pieces = {
    "value0,value1", "VALUE0,Value1", ",", "\n", "\r\n", " ", "\t", "1.5", "-0", "0x7fc00001", "nan", "inf",
    "1e50", "+", "-", "e", "0", "7", ".", "x", "\n\n", ";", "\xef\xbb\xbf", "\"1\"",
};

// What separates the two numbers of a row, and what ends it.
const fuzz::Vocabulary separators = {",", ",", ",", ", ", " , ", "\t,", ";", ",,", ""};
const fuzz::Vocabulary lineEnds = {"\n", "\n", "\r\n", "\n\n", "\n \n", "\r", ""};

QByteArray rowsFrom(std::uint8_t mode, ByteStream &in)
{
    QByteArray text = (mode / modeCount) & 1 ? QByteArray("value0,value1\n") : QByteArray();
    for (int row = 0; row < TempTableFile::rows; ++row) {
        if (in.atEnd()) {
            text += "0,0\n";
            continue;
        }
        const std::uint8_t shape = in.byte();
        text += fuzz::pick(in, fuzz::numberPieces());
        text += separators[shape % separators.size()];
        text += fuzz::pick(in, fuzz::numberPieces());
        text += lineEnds[(shape / separators.size()) % lineEnds.size()];
    }
    return text;
}

QByteArray fileFrom(ByteStream &in)
{
    const std::uint8_t mode = in.byte();
    switch (mode % modeCount) {
    case 0:
        return fuzz::restOf(in);
    case 1:
        return fuzz::piecesFrom(in, pieces);
    default:
        return rowsFrom(mode, in);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ByteStream in(data, size);
    const QByteArray text = fileFrom(in);

    ZR7TDM0V1_TempTableEntry_t table[TempTableFile::rows];
    std::memset(table, untouched, sizeof table);
    ZR7TDM0V1_TempTableEntry_t before[TempTableFile::rows];
    std::memcpy(before, table, sizeof table);
    QString error;
    if (!TempTableFile::read(text, table, error)) {
        // Nothing of a refused file may reach the module.
        ZR_FUZZ_CHECK(fuzz::sameBits(table, before, sizeof table));
        if (text.size() > TempTableFile::maxFileSize) {
            ZR_FUZZ_CHECK(!error.isEmpty());
            return 0;
        }
        // The line named is one of the file's, or the one after its last.
        const int line = fuzz::lineOf(error);
        ZR_FUZZ_CHECK(line >= 1 && line <= text.count('\n') + 2);
        return 0;
    }
    ZR_FUZZ_CHECK(error.isEmpty());

    const QByteArray written = TempTableFile::write(table);
    ZR7TDM0V1_TempTableEntry_t back[TempTableFile::rows];
    QString backError;
    ZR_FUZZ_CHECK(TempTableFile::read(written, back, backError));
    ZR_FUZZ_CHECK(fuzz::sameBits(back, table, tableBytes));
    ZR_FUZZ_CHECK(TempTableFile::write(back) == written);
    return 0;
}
