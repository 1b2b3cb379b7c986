/*
 * Drives the address dialog as a user would, through key presses and button clicks, and checks the
 * address and the result code it hands back. The field and buttons are looked up by object name,
 * so renaming them in the form makes findChild() return null here. Each test and each data row
 * builds a dialog of its own, so no typed text carries over.
 */
#include "app/TcpIpAddressDialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class tst_AddressDialog : public QObject
{
    Q_OBJECT

private slots:
    void prefilledWithLoopback()
    {
        TcpIpAddressDialog dialog;
        // The field pads each group to three digits, while getAddress() still yields plain
        // 127.0.0.1.
        QCOMPARE(dialog.findChild<QLineEdit *>("lineEdit")->text(), QStringLiteral("127.000.000.001"));
        QCOMPARE(dialog.getAddress(), QHostAddress(QStringLiteral("127.0.0.1")));
        QCOMPARE(dialog.maximumSize(), QSize(176, 69));
    }

    // What the user types into the mask and the address that comes out.
    void typedAddress_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected"); // empty: a null address

        // Leading zeros must not turn a group octal: 010 has to give 10, where an octal reading
        // would give 8.
        QTest::newRow("three-digit groups are decimal") << "192168010001" << "192.168.10.1";
        QTest::newRow("group 009 is nine") << "192168001009" << "192.168.1.9";
        QTest::newRow("short groups typed with dots") << "10.0.0.5" << "10.0.0.5";
        QTest::newRow("group above 255") << "300001001001" << "";
        QTest::newRow("group 255 is the top") << "255255255255" << "255.255.255.255";
        QTest::newRow("group 256") << "256001001001" << "";
        QTest::newRow("an empty first group") << ".1.1.1" << "";
        // The mask takes a fourth digit into the next group and drops spaces.
        QTest::newRow("four digits typed") << "0127.0.0.1" << "12.7.0.1";
        QTest::newRow("spaces typed") << " 10.0.0.5 " << "10.0.0.5";
        QTest::newRow("incomplete address") << "10.0" << "";
        QTest::newRow("nothing typed") << "" << "";
    }
    void typedAddress()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        TcpIpAddressDialog dialog;
        auto *edit = dialog.findChild<QLineEdit *>("lineEdit");
        dialog.show();
        edit->selectAll();
        // Clears the prefilled address first, so that typing starts from an empty mask at its
        // first group.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, typed);
        const QHostAddress address = dialog.getAddress();
        if (expected.isEmpty())
            QVERIFY2(address.isNull(), qPrintable(edit->text()));
        else
            QCOMPARE(address, QHostAddress(expected));
    }

    void buttonsAcceptAndReject_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("Ok") << "pushButton" << int(QDialog::Accepted);
        QTest::newRow("Close") << "pushButton_2" << int(QDialog::Rejected);
    }
    void buttonsAcceptAndReject()
    {
        QFETCH(QString, button);
        QFETCH(int, result);
        TcpIpAddressDialog dialog;
        auto *b = dialog.findChild<QPushButton *>(button);
        // exec() blocks until the dialog closes, so the click is queued beforehand and runs once
        // the dialog's own event loop turns.
        QTimer::singleShot(0, b, [b] { QTest::mouseClick(b, Qt::LeftButton); });
        QCOMPARE(dialog.exec(), result);
    }
};

QTEST_MAIN(tst_AddressDialog)
#include "tst_addressdialog.moc"
