/*
 * Feeds a table of texts to zrHostAddress::fromDottedDecimal and compares the result with the
 * QHostAddress of the expected text, or with a null address where that text is empty. The accepted
 * rows have three digits in a group or fewer; a text that breaks the form is refused whole, not
 * trimmed or repaired.
 */
#include "transport/zrHostAddress.h"

#include <QtTest>

// The reading of a dotted address, shared by the address dialog and the
// programs' --host and --listen options.
class tst_HostAddress : public QObject
{
    Q_OBJECT

private slots:
    void fromDottedDecimal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: a null address

        QTest::newRow("groups of the mask") << "127.000.000.001" << "127.0.0.1";
        // Read as octal, 010 would be 8, and 008 and 009 would be no numbers at all, so this row
        // tells the two readings apart.
        QTest::newRow("leading zeros are decimal, not octal") << "010.008.009.011" << "10.8.9.11";
        QTest::newRow("255 in every group") << "255.255.255.255" << "255.255.255.255";
        QTest::newRow("four digits in a group") << "0127.0.0.1" << "";
        QTest::newRow("group 256") << "1.2.3.256" << "";
        QTest::newRow("an empty group") << "1..3.4" << "";
        QTest::newRow("an empty last group") << "1.2.3." << "";
        QTest::newRow("five groups") << "1.2.3.4.5" << "";
        QTest::newRow("nothing") << "" << "";
        QTest::newRow("leading space") << " 127.0.0.1" << "";
        QTest::newRow("trailing space") << "127.0.0.1 " << "";
        QTest::newRow("space for a blank in a group") << "12 .0.0.1" << "";
        QTest::newRow("sign") << "+1.2.3.4" << "";
    }
    void fromDottedDecimal()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QHostAddress address = zrHostAddress::fromDottedDecimal(text);
        if (expected.isEmpty())
            QVERIFY2(address.isNull(), qPrintable(address.toString()));
        else
            QCOMPARE(address, QHostAddress(expected));
    }
};

QTEST_MAIN(tst_HostAddress)
#include "tst_hostaddress.moc"
