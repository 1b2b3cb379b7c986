/*
 * Checks how a module list, text pieces joined by "<br>", is turned into number and type entries.
 * The table in parse_data feeds parse, which compares the whole result, so the order and the
 * number of entries count as well as their values. Pieces that do not have exactly three
 * colon-separated fields, or that lack an equals sign in the second or third, must vanish without
 * disturbing their neighbours. A separate test uses very large inputs and looks only at result
 * sizes.
 */
#include "modulelist/ModuleListParser.h"

#include <QtTest>

using ModuleListParser::Entry;

namespace ModuleListParser {

// Has to live in the namespace of Entry, where argument-dependent lookup finds it when QtTest
// prints a value. The returned string is heap-allocated and belongs to the caller.
char *toString(const Entry &e)
{
    return QTest::toString(QStringLiteral("{%1, \"%2\"}").arg(e.number).arg(e.typeText));
}

} // namespace ModuleListParser

// The test table stores column values by metatype, so the vector must be declared before addColumn
// and QFETCH use it.
Q_DECLARE_METATYPE(QVector<Entry>)

class tst_ModuleList : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVector<Entry>>("expected");

        QTest::newRow("empty answer") << QString() << QVector<Entry>{};
        QTest::newRow("two modules")
            << QStringLiteral("SLOT0:ADDR=3:TYPE=ZR7SDM0V1<br>SLOT1:ADDR=12:TYPE=ZR7TDM0V1")
            << QVector<Entry>{{3, "ZR7SDM0V1"}, {12, "ZR7TDM0V1"}};
        QTest::newRow("trailing <br> gives an empty entry, skipped")
            << QStringLiteral("a:ADDR=1:T=X<br>") << QVector<Entry>{{1, "X"}};
        QTest::newRow("two fields skipped") << QStringLiteral("ADDR=1:T=X") << QVector<Entry>{};
        QTest::newRow("four fields skipped") << QStringLiteral("a:ADDR=1:T=X:more") << QVector<Entry>{};
        QTest::newRow("empty fields count as fields") << QStringLiteral("::") << QVector<Entry>{};
        // Three fields and both equals signs are present, so this piece counts as an entry
        // although every value is empty: the empty address becomes 0.
        QTest::newRow("empty fields with =") << QStringLiteral(":=:=") << QVector<Entry>{{0, ""}};
        QTest::newRow("no = in the address field skipped") << QStringLiteral("a:3:T=X") << QVector<Entry>{};
        QTest::newRow("no = in the type field skipped") << QStringLiteral("a:A=3:ZR7SD") << QVector<Entry>{};
        QTest::newRow("value ends at the next =")
            << QStringLiteral("a:A=5=9:T=ZR7SD=junk") << QVector<Entry>{{5, "ZR7SD"}};
        QTest::newRow("text before = not examined")
            << QStringLiteral("anything:whatever=7:x=Y") << QVector<Entry>{{7, "Y"}};
        QTest::newRow("address not a number gives 0") << QStringLiteral("a:A=abc:T=X") << QVector<Entry>{{0, "X"}};
        QTest::newRow("address out of 32-bit range gives 0")
            << QStringLiteral("a:A=4294967296:T=X") << QVector<Entry>{{0, "X"}};
        QTest::newRow("hexadecimal is not decimal") << QStringLiteral("a:A=0x10:T=X") << QVector<Entry>{{0, "X"}};
        QTest::newRow("negative and large numbers kept")
            << QStringLiteral("a:A=-1:T=X<br>b:A=300:T=Y") << QVector<Entry>{{-1, "X"}, {300, "Y"}};
        // Without a split this is one piece of five fields, a, A=1, T=X<BR>b, A=2 and T=Y, so it
        // is dropped whole.
        QTest::newRow("<br> is case-sensitive")
            << QStringLiteral("a:A=1:T=X<BR>b:A=2:T=Y") << QVector<Entry>{};
        QTest::newRow("same address twice kept twice")
            << QStringLiteral("a:A=4:T=X<br>b:A=4:T=X") << QVector<Entry>{{4, "X"}, {4, "X"}};
        QTest::newRow("empty pieces between entries")
            << QStringLiteral("<br><br>a:A=2:T=X<br><br>") << QVector<Entry>{{2, "X"}};
        QTest::newRow("zero character inside a field")
            << QStringLiteral("a:A=2:T=X") + QChar(0) + QStringLiteral("Y")
            << QVector<Entry>{{2, QStringLiteral("X") + QChar(0) + QStringLiteral("Y")}};
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QVector<Entry>, expected);
        QCOMPARE(ModuleListParser::parse(text), expected);
    }

    // Nothing the unit sends may make the parser read past its pieces.
    void hugeAndOddTexts()
    {
        // The first equals sign opens the value and the second ends it at once, so the field still
        // yields an entry, with an empty address.
        const QString hugeField(100000, QLatin1Char('='));
        QCOMPARE(ModuleListParser::parse(QStringLiteral("a:") + hugeField + QStringLiteral(":T=X")).size(), 1);
        QString many;
        for (int i = 0; i < 2000; ++i)
            many += QStringLiteral("s:A=%1:T=ZR7TD<br>").arg(i);
        // The text ends in "<br>", so 2001 pieces come out of it and the empty last one must not
        // be counted.
        QCOMPARE(ModuleListParser::parse(many).size(), 2000);
        // 5000 colons make 5001 fields in a single piece.
        QVERIFY(ModuleListParser::parse(QString(5000, QLatin1Char(':'))).isEmpty());
    }
};

QTEST_APPLESS_MAIN(tst_ModuleList)
#include "tst_modulelist.moc"
