/*
 * Checks the text forms in memory, with no unit and no command run: single floats first, then the
 * temperature table and the EEPROM constants built from them. Round trips start from chosen bit
 * patterns and end in a comparison of bits, so that NaN payloads and signed zeros count. The
 * refusal tests feed text with one kind of mistake and expect a message that begins with its
 * place, and a target left as it was.
 */
#include "TestFrame.h"
#include "zrctl/EepromFile.h"
#include "zrctl/NumberText.h"
#include "zrctl/TempTableFile.h"

#include <QtTest>

#include <cfloat>
#include <cstring>

namespace {

// Goes through the float's bytes because a cast would convert the number: 1.5f has the bits
// 0x3fc00000, while a cast would give 1.
quint32 bitsOf(float value)
{
    return zrtest::valueOf<quint32>(zrtest::floatBytes(value));
}

// The inverse of bitsOf, and the way to get values that have no ordinary literal, such as a NaN
// with a chosen payload.
float floatFromBits(quint32 bits)
{
    return zrtest::valueOf<float>(zrtest::bytesOf(bits));
}

// Values that a careless text form loses: signed zero, the smallest
// subnormal, the extremes, a NaN with a payload, one that rounds in
// decimal.
const quint32 awkwardBits[] = {
    0x00000000, 0x80000000, 0x00000001, 0x7f7fffff, 0xff7fffff, 0x7f800000,
    0xff800000, 0x7fc00001, 0xffffffff, 0x3dcccccd, 0x322bcc77, 0x3fc00000,
};

// A table whose every value differs, some of them awkward.
void fillTable(ZR7TDM0V1_TempTableEntry_t *table)
{
    for (int i = 0; i < TempTableFile::rows; ++i) {
        // The twelve patterns repeat, so row 12 has the same first value as row 0. The second
        // column grows with each row (1.5 in row 0, 2.5 in row 7), so exchanged rows still show.
        table[i].value[0] = floatFromBits(awkwardBits[i % (sizeof awkwardBits / sizeof awkwardBits[0])]);
        table[i].value[1] = 1.5f + float(i) / 7.0f;
    }
}

QByteArray tableText(int rows, bool header = true)
{
    QByteArray text = header ? QByteArray("value0,value1\n") : QByteArray();
    for (int i = 0; i < rows; ++i)
        text += QByteArray::number(i) + ",0.5\n";
    return text;
}

} // namespace

// The text forms of floats, of the temperature table and of the EEPROM
// constants: what zrctl writes must read back to the same bits, and what a
// person writes wrongly must be refused with its line.
class tst_ZrctlFiles : public QObject
{
    Q_OBJECT

private slots:
    void floatRoundTrip()
    {
        for (const quint32 bits : awkwardBits) {
            const QString text = NumberText::fromFloat(floatFromBits(bits));
            float back = 0.0f;
            QVERIFY2(NumberText::toFloat(text, back), qPrintable(text));
            // Compares bits, since a NaN would fail a float comparison with itself and a lost
            // minus sign on zero would pass it.
            QCOMPARE(bitsOf(back), bits);
        }
        // Half a million more, spread over every exponent and sign.
        for (quint64 bits = 0; bits <= 0xffffffffu; bits += 7919) {
            const float value = floatFromBits(quint32(bits));
            float back = 0.0f;
            if (!NumberText::toFloat(NumberText::fromFloat(value), back) || bitsOf(back) != quint32(bits))
                QFAIL(qPrintable(QStringLiteral("0x%1 does not survive").arg(bits, 8, 16, QLatin1Char('0'))));
        }
    }

    void floatText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<float>("value");

        QTest::newRow("plain") << "1.5" << true << 1.5f;
        QTest::newRow("blanks and plus") << " +3 " << true << 3.0f;
        QTest::newRow("exponent") << "-2e-7" << true << -2e-7f;
        // Bits given in hex stand for the float itself: sign 0, exponent 127 and half a mantissa
        // make 1.5.
        QTest::newRow("bit pattern") << "0x3fc00000" << true << 1.5f;
        QTest::newRow("empty") << "" << false << 0.0f;
        QTest::newRow("word") << "abc" << false << 0.0f;
        QTest::newRow("trailing text") << "1.5x" << false << 0.0f;
        QTest::newRow("decimal comma") << "1,5" << false << 0.0f;
        // The largest float is about 3.4e38. A larger number must be refused, not turned into
        // infinity.
        QTest::newRow("beyond float") << "1e50" << false << 0.0f;
        QTest::newRow("short pattern") << "0x123" << false << 0.0f;
        // Eight characters follow the 0x here and in the next row, so a check of the length alone
        // would let both through.
        QTest::newRow("pattern with a blank") << "0x 3fc0000" << false << 0.0f;
        QTest::newRow("pattern not hex") << "0x3fc0000g" << false << 0.0f;
    }

    void floatText()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(float, value);
        float parsed = 0.0f;
        QCOMPARE(NumberText::toFloat(text, parsed), valid);
        // A refused text has no value to compare; the 0.0f in those rows only fills the column.
        // QCOMPARE allows floats a small tolerance, and floatRoundTrip covers exactness.
        if (valid)
            QCOMPARE(parsed, value);
    }

    void tableRoundTrip()
    {
        ZR7TDM0V1_TempTableEntry_t table[TempTableFile::rows];
        fillTable(table);
        const QByteArray text = TempTableFile::write(table);
        QVERIFY(text.startsWith("value0,value1\n"));
        // One line end for the header and one for each row, the last row included.
        QCOMPARE(text.count('\n'), TempTableFile::rows + 1);

        ZR7TDM0V1_TempTableEntry_t back[TempTableFile::rows] = {};
        QString error;
        QVERIFY2(TempTableFile::read(text, back, error), qPrintable(error));
        QCOMPARE(std::memcmp(back, table, sizeof table), 0);
    }

    void tableLayouts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("no header") << tableText(100, false);
        // Puts an empty line after every line, the header too, so blank lines must not count as
        // rows.
        QTest::newRow("CRLF and blank lines") << QByteArray(tableText(100)).replace("\n", "\r\n\r\n");
        // Cuts off the last line end; the row "99,0.5" must still be taken.
        QTest::newRow("no final line end") << tableText(100).chopped(1);
        // The three mark bytes stand directly before value0 and must not keep the header from
        // being recognised.
        QTest::newRow("spreadsheet export with a byte order mark")
            << QByteArray("\xef\xbb\xbf") + QByteArray(tableText(100)).replace("\n", "\r\n");
    }

    void tableLayouts()
    {
        QFETCH(QByteArray, text);
        ZR7TDM0V1_TempTableEntry_t table[TempTableFile::rows] = {};
        QString error;
        QVERIFY2(TempTableFile::read(text, table, error), qPrintable(error));
        // The last row gives away any shift: a header or blank line counted as a row would put
        // another number here.
        QCOMPARE(table[99].value[0], 99.0f);
        QCOMPARE(table[99].value[1], 0.5f);
    }

    void tableRefused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");

        QTest::newRow("empty") << QByteArray() << "line 1: the file ends after 0 rows";
        QTest::newRow("one row short") << tableText(99) << "line 101: the file ends after 99 rows";
        QTest::newRow("one row more") << tableText(101) << "line 102: more than 100 rows";
        QTest::newRow("three values") << QByteArray(tableText(100)).replace("4,0.5", "4,0.5,1") << "line 6: expected two";
        QTest::newRow("one value") << QByteArray(tableText(100)).replace("4,0.5", "4") << "line 6: expected two";
        QTest::newRow("not a number") << QByteArray(tableText(100)).replace("6,0.5", "6,zero") << "line 8: \"zero\"";
        // Header words are accepted at the top only. Further down they are read as numbers, and
        // value0 is refused as one.
        QTest::newRow("header later") << QByteArray(tableText(100)).replace("2,0.5", "value0,value1")
                                      << "line 4: \"value0\"";
    }

    void tableRefused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        ZR7TDM0V1_TempTableEntry_t table[TempTableFile::rows];
        // The target starts with known contents to show that a refused text changes none of it,
        // even when the mistake comes after 99 or 100 good rows. A reader that filled the table as
        // it went would fail here.
        fillTable(table);
        ZR7TDM0V1_TempTableEntry_t before[TempTableFile::rows];
        std::memcpy(before, table, sizeof table);
        QString error;
        QVERIFY(!TempTableFile::read(text, table, error));
        QVERIFY2(error.startsWith(message), qPrintable(error));
        QCOMPARE(std::memcmp(before, table, sizeof table), 0);
    }

    void eepromRoundTrip_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("SSPD driver") << int(ModuleKind::Sspd);
        QTest::newRow("temperature") << int(ModuleKind::Temperature);
    }

    void eepromRoundTrip()
    {
        QFETCH(int, kind);
        const QStringList names = EepromFile::pairNames(ModuleKind(kind));
        QVector<CoeffPair_t> pairs(names.size());
        for (int i = 0; i < pairs.size(); ++i) {
            // Pair i takes patterns 2i and 2i + 1, so pair 0 holds zero and negative zero. The
            // twelve patterns suffice for six pairs; a kind with more would read past the array.
            pairs[i].value[0] = floatFromBits(awkwardBits[2 * i]);
            pairs[i].value[1] = floatFromBits(awkwardBits[2 * i + 1]);
        }
        const QByteArray text = EepromFile::write(names, pairs, {QStringLiteral("a comment")});
        QVERIFY(text.startsWith("# a comment\n" + names.at(0).toLatin1() + " = "));

        QVector<CoeffPair_t> back;
        QString error;
        QVERIFY2(EepromFile::read(text, names, back, error), qPrintable(error));
        // Must come before the memcmp, which reads as many bytes from back as pairs holds.
        QCOMPARE(back.size(), pairs.size());
        QCOMPARE(std::memcmp(back.constData(), pairs.constData(), pairs.size() * sizeof(CoeffPair_t)), 0);
    }

    // The result follows the order of the names, not of the lines. The values are numbered to show
    // it: name i must get 2i + 1 and 2i + 2, so cmpReferenceCoeff, first in the text but last
    // among the names, gets 7 and 8. The text also mixes in a comment, an indent, a tab and an
    // equals sign without blanks.
    void eepromOrderFree()
    {
        const QStringList names = EepromFile::pairNames(ModuleKind::Sspd);
        const QByteArray text = "\n# constants\ncmpReferenceCoeff = 7 8\n  currentDacCoeff=5 6\n"
                                "voltageAdcCoeff = 3\t4\ncurrentAdcCoeff = 1 2\n";
        QVector<CoeffPair_t> pairs;
        QString error;
        QVERIFY2(EepromFile::read(text, names, pairs, error), qPrintable(error));
        for (int i = 0; i < pairs.size(); ++i) {
            QCOMPARE(pairs.at(i).value[0], float(2 * i + 1));
            QCOMPARE(pairs.at(i).value[1], float(2 * i + 2));
        }
    }

    void eepromRefused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");

        const QByteArray good = "currentAdcCoeff = 1 2\nvoltageAdcCoeff = 3 4\ncurrentDacCoeff = 5 6\n"
                                "cmpReferenceCoeff = 7 8\n";
        QTest::newRow("unknown name") << QByteArray(good).replace("voltageAdcCoeff", "voltageAdcCoef")
                                      << "line 2: unknown name \"voltageAdcCoef\"";
        QTest::newRow("another kind's name") << good + "pressSensorCoeff = 1 1\n"
                                             << "line 5: unknown name \"pressSensorCoeff\"";
        QTest::newRow("given twice") << good + "currentAdcCoeff = 1 2\n"
                                     << "line 5: currentAdcCoeff was already given on line 1";
        QTest::newRow("missing") << QByteArray(good).replace("currentDacCoeff = 5 6\n", "")
                                 << "no value for currentDacCoeff";
        QTest::newRow("three values") << QByteArray(good).replace("3 4", "3 4 5") << "line 2: voltageAdcCoeff needs two";
        QTest::newRow("no equals sign") << QByteArray(good).replace("= 5 6", "5 6") << "line 3: expected";
        QTest::newRow("bad number") << QByteArray(good).replace("7 8", "7 eight") << "line 4: \"eight\"";
    }

    void eepromRefused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        QVector<CoeffPair_t> pairs;
        QString error;
        QVERIFY(!EepromFile::read(text, EepromFile::pairNames(ModuleKind::Sspd), pairs, error));
        QVERIFY2(error.startsWith(message), qPrintable(error));
        QVERIFY(pairs.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_ZrctlFiles)
#include "tst_zrctlfiles.moc"
