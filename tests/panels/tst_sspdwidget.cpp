/*
 * Drives the SSPD page through its real widgets and compares the frames that reach an in-memory
 * module. Each test sets the module's answers on a Link, builds a Page on it, then calls the page
 * or simulates clicks and keys. The results are read back from the label, the check boxes, the
 * request list and the debug log. Since takeRequests empties the list, each comparison covers
 * everything sent since the previous one. The checks follow an action directly, so the page must
 * finish its exchange with the module before it returns.
 */
#include "ModulePeer.h"

#include "drivers/cZr7SdM0Driver.h"
#include "panels/SspdWidget.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtTest>

namespace {

// Used both to set up the driver and to build the expected frames, so a frame sent to another
// address fails the comparison.
constexpr quint8 busAddress = 5;

// The counts value has no place in the expected texts, so a page that showed it would fail. Value
// initialisation clears the fields not set here, which keeps the answer bytes defined.
ZR7SDM0V1_Data_t record(float current, float voltage, quint32 status)
{
    ZR7SDM0V1_Data_t data{};
    data.current = current;
    data.voltage = voltage;
    data.counts = 42.0f;
    data.status = status;
    return data;
}

// Gives a frame in the same text form as takeRequests, so that a mismatch can be read in the test
// output.
QString request(quint8 command, const QByteArray &data = QByteArray())
{
    return frameText(busAddress, command, data);
}

using Link = ModuleLink<cZr7SdM0Driver>;

// The page bound to a driver, shown, as the main window would have it.
struct Page
{
    // The driver is set before the page is shown, and showing it makes the form exist, which the
    // lookups below depend on. Declare the Link before the Page, as the tests do: locals are
    // destroyed in reverse order, so the driver then outlives the widget that was given its
    // address.
    explicit Page(Link &link)
    {
        widget.setDriver(&link.driver);
        widget.show();
    }

    QLabel *label() const { return widget.findChild<QLabel *>(QStringLiteral("lbData")); }
    // The lookup goes by object name and gives null when nothing matches, so renaming a control in
    // the form breaks these tests.
    QCheckBox *box(const QString &name) const { return widget.findChild<QCheckBox *>(name); }
    QCheckBox *shortBox() const { return box(QStringLiteral("cbShort")); }
    QCheckBox *ampBox() const { return box(QStringLiteral("cbAmplifier")); }
    QCheckBox *cmpBox() const { return box(QStringLiteral("cbComparator")); }

    // A check box reacts only to clicks on its indicator or text, not on the
    // empty width the layout gives it.
    static void click(QCheckBox *box)
    {
        QStyleOptionButton option;
        option.initFrom(box);
        // The style knows where the indicator is drawn. The rectangle is in the box's own
        // coordinates, which is what mouseClick expects.
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, indicator.center());
    }

    // Types as a user would. Selecting everything first makes the keys replace the value shown
    // instead of being inserted into it. No Return key follows, so the text must take effect
    // without one. A failed QVERIFY leaves only this helper, and the calling test runs on with the
    // failure recorded.
    void enter(const QString &spinBox, const QString &text)
    {
        auto *box = widget.findChild<QDoubleSpinBox *>(spinBox);
        QVERIFY(box);
        box->selectAll();
        QTest::keyClicks(box, text);
    }

    void press(const QString &button)
    {
        auto *pushButton = widget.findChild<QPushButton *>(button);
        QVERIFY(pushButton);
        QTest::mouseClick(pushButton, Qt::LeftButton);
    }

    SspdWidget widget;
};

} // namespace

class tst_SspdWidget : public QObject
{
    Q_OBJECT

private slots:
    void refreshShowsRecord_data();
    void refreshShowsRecord();
    void openRefreshesAndCloseDoesNothing();
    void readingBeforeThePageIsShown();
    void switchSendsCommand_data();
    void switchSendsCommand();
    void comparatorWritesStatusGroup_data();
    void comparatorWritesStatusGroup();
    void setButtonSendsValue_data();
    void setButtonSendsValue();
    void unansweredRequest_data();
    void unansweredRequest();
};

void tst_SspdWidget::refreshShowsRecord_data()
{
    QTest::addColumn<float>("current");
    QTest::addColumn<float>("voltage");
    QTest::addColumn<quint32>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shortOn");
    QTest::addColumn<bool>("ampOn");
    QTest::addColumn<bool>("cmpOn");

    // 0x16 is 0x10 + 0x04 + 0x02, the three shown bits together.
    QTest::newRow("padded fields, all switches on")
        << 1.234e-6f << 0.01234f << quint32(0x16) << "I:    1.2 uA<br>U:  12.34 mV" << true << true << true;
    // Bit 3 is one of the three bits the comparator box writes, but the box is read back from bit
    // 4 alone.
    QTest::newRow("negative current, bit 3 alone not shown")
        << -5e-6f << 0.0f << quint32(0x08) << "I:   -5.0 uA<br>U:   0.00 mV" << false << false << false;
    // "-500.00" has seven characters, one more than the field, so it must push the text wider and
    // not be cut.
    QTest::newRow("voltage wider than its field, upper byte not shown")
        << 0.0f << -0.5f << quint32(0x100) << "I:    0.0 uA<br>U: -500.00 mV" << false << false << false;
    QTest::newRow("short only")
        << 12.5e-6f << 1.0f << quint32(0x02) << "I:   12.5 uA<br>U: 1000.00 mV" << true << false << false;
    // Only the lowest byte, 0x04, may decide the boxes; the three bytes above it are all ones. The
    // current also shows rounding to one decimal, from -99.94 to -99.9.
    QTest::newRow("amplifier only")
        << -99.94e-6f << 0.002f << quint32(0xFFFFFF04) << "I:  -99.9 uA<br>U:   2.00 mV" << false << true << false;
    QTest::newRow("comparator only")
        << 0.26e-6f << 0.1f << quint32(0x10) << "I:    0.3 uA<br>U: 100.00 mV" << false << false << true;
}

void tst_SspdWidget::refreshShowsRecord()
{
    QFETCH(float, current);
    QFETCH(float, voltage);
    QFETCH(quint32, status);
    QFETCH(QString, text);
    QFETCH(bool, shortOn);
    QFETCH(bool, ampOn);
    QFETCH(bool, cmpOn);

    Link link(busAddress);
    // The answer must be in place before the refresh, because by default the module replies
    // without data.
    link.peer.setAnswer(cZr7SdM0Driver::codeData, bytesOf(record(current, voltage, status)));
    Page page(link);
    // Every box starts opposite to what the record says, so both directions are seen.
    page.shortBox()->setChecked(!shortOn);
    page.ampBox()->setChecked(!ampOn);
    page.cmpBox()->setChecked(!cmpOn);

    page.widget.updateWidget();

    QCOMPARE(page.label()->text(), text);
    QCOMPARE(page.shortBox()->isChecked(), shortOn);
    QCOMPARE(page.ampBox()->isChecked(), ampOn);
    QCOMPARE(page.cmpBox()->isChecked(), cmpOn);
    // Showing the states is not a user click: nothing goes to the module.
    QCOMPARE(link.takeRequests(), QStringList{request(cZr7SdM0Driver::codeData)});
}

// Closing comes first, while the page still holds values planted by hand. A close that refreshed
// would overwrite them and send a request. Opening must then replace them.
void tst_SspdWidget::openRefreshesAndCloseDoesNothing()
{
    Link link(busAddress);
    link.peer.setAnswer(cZr7SdM0Driver::codeData, bytesOf(record(1.234e-6f, 0.01234f, 0x04)));
    Page page(link);
    page.label()->setText(QStringLiteral("before"));
    page.shortBox()->setChecked(true);

    page.widget.closeWidget();
    QCOMPARE(page.label()->text(), QStringLiteral("before"));
    QVERIFY(page.shortBox()->isChecked());
    QVERIFY(!page.ampBox()->isChecked());
    QCOMPARE(link.takeRequests(), QStringList());

    page.widget.openWidget();
    QCOMPARE(page.label()->text(), QStringLiteral("I:    1.2 uA<br>U:  12.34 mV"));
    // Status 0x04 has only the amplifier bit, so one refresh has to clear one box and set another.
    QVERIFY(!page.shortBox()->isChecked());
    QVERIFY(page.ampBox()->isChecked());
    QCOMPARE(link.takeRequests(), QStringList{request(cZr7SdM0Driver::codeData)});
}

// The window opens its first page before it is on screen: a page asked for a
// reading before it was ever shown shows it, and keeps one form once shown.
void tst_SspdWidget::readingBeforeThePageIsShown()
{
    Link link(busAddress);
    link.peer.setAnswer(cZr7SdM0Driver::codeData, bytesOf(record(1.234e-6f, 0.01234f, 0x04)));
    SspdWidget widget;
    widget.setDriver(&link.driver);

    // Nothing has been shown yet, so this call itself must bring the form into being. Otherwise
    // the label below would not be found.
    widget.openWidget();
    auto *label = widget.findChild<QLabel *>(QStringLiteral("lbData"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("I:    1.2 uA<br>U:  12.34 mV"));

    widget.show();
    // Comparing with a list of this one pointer proves two things: showing the page added no
    // second label, and it did not replace the first.
    QCOMPARE(widget.findChildren<QLabel *>(QStringLiteral("lbData")), QList<QLabel *>{label});
}

void tst_SspdWidget::switchSendsCommand_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("checkedBefore");
    QTest::addColumn<QString>("sent");

    // Each switch has its own command with a single data byte, 1 or 0. The byte is built by count
    // and value because a zero written as a plain string literal would end the string and leave no
    // data.
    QTest::newRow("short on") << "cbShort" << false << request(23, QByteArray(1, '\x01'));
    QTest::newRow("short off") << "cbShort" << true << request(23, QByteArray(1, '\x00'));
    QTest::newRow("amplifier on") << "cbAmplifier" << false << request(24, QByteArray(1, '\x01'));
    QTest::newRow("amplifier off") << "cbAmplifier" << true << request(24, QByteArray(1, '\x00'));
}

void tst_SspdWidget::switchSendsCommand()
{
    QFETCH(QString, box);
    QFETCH(bool, checkedBefore);
    QFETCH(QString, sent);

    Link link(busAddress);
    Page page(link);
    QCheckBox *checkBox = page.box(box);
    QVERIFY(checkBox);
    // Setting the state in code must send nothing. The request list is not emptied afterwards, so
    // a frame caused here would show up beside the expected one.
    checkBox->setChecked(checkedBefore);
    DebugLog log;

    Page::click(checkBox);

    QCOMPARE(checkBox->isChecked(), !checkedBefore);
    QCOMPARE(link.takeRequests(), QStringList{sent});
    QCOMPARE(log.lines(), QStringList());
}

// The comparator box governs a group of three bits, mask 0x38. Switching on sets them all, 0x102 |
// 0x38 = 0x13A, and switching off clears them all, 0xFF & ~0x38 = 0xC7. Every other bit of the
// 32-bit word must come back as it was read.
void tst_SspdWidget::comparatorWritesStatusGroup_data()
{
    QTest::addColumn<quint32>("statusRead");
    QTest::addColumn<bool>("checkedBefore");
    QTest::addColumn<quint32>("statusWritten");

    QTest::newRow("on, other bits kept") << quint32(0x102) << false << quint32(0x13A);
    QTest::newRow("off, other bits kept") << quint32(0xFF) << true << quint32(0xC7);
    QTest::newRow("on, upper bytes kept") << quint32(0xA5C30001) << false << quint32(0xA5C30039);
    QTest::newRow("off, upper bytes kept") << quint32(0x12345678) << true << quint32(0x12345640);
}

void tst_SspdWidget::comparatorWritesStatusGroup()
{
    QFETCH(quint32, statusRead);
    QFETCH(bool, checkedBefore);
    QFETCH(quint32, statusWritten);

    Link link(busAddress);
    // The status is read from the module at the moment of the click, so this answer, and not an
    // earlier refresh, is the base for the written word.
    link.peer.setAnswer(cZr7SdM0Driver::codeStatus, bytesOf(statusRead));
    Page page(link);
    page.cmpBox()->setChecked(checkedBefore);
    DebugLog log;

    Page::click(page.cmpBox());

    // The order matters: the write can only keep the other bits if the read came before it.
    QCOMPARE(link.takeRequests(),
             QStringList({request(cZr7SdM0Driver::codeStatus),
                          request(cZr7SdM0Driver::codeSetStatus, bytesOf(statusWritten))}));
    QCOMPARE(log.lines(), QStringList());
}

// Values are compared as the raw bytes of a float, so the page's conversion must land on exactly
// the same float as the literal here. The current is typed in microamperes and sent in amperes,
// 12.5 becoming 1.25e-5, while the comparator level goes out as typed.
void tst_SspdWidget::setButtonSendsValue_data()
{
    QTest::addColumn<QString>("spinBox");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");

    QTest::newRow("bias current, microamperes to amperes")
        << "sbI" << "pbSetI" << "12.5" << request(cZr7SdM0Driver::codeSetCurrent, bytesOf(1.25e-5f));
    QTest::newRow("lowest bias current")
        << "sbI" << "pbSetI" << "-99.99" << request(cZr7SdM0Driver::codeSetCurrent, bytesOf(-9.999e-5f));
    QTest::newRow("comparator level, unscaled")
        << "sbCmp" << "pbSetCmp" << "1.234" << request(32, bytesOf(1.234f));
}

void tst_SspdWidget::setButtonSendsValue()
{
    QFETCH(QString, spinBox);
    QFETCH(QString, button);
    QFETCH(QString, typed);
    QFETCH(QString, sent);

    Link link(busAddress);
    Page page(link);
    DebugLog log;

    page.enter(spinBox, typed);
    page.press(button);

    QCOMPARE(link.takeRequests(), QStringList{sent});
    QCOMPARE(log.lines(), QStringList());
}

// Each row names the command that gets no reply, then the frames still expected, the lines logged
// and the final comparator state. A refresh fails without a log line; the other operations each
// log one.
void tst_SspdWidget::unansweredRequest_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("silenced");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<bool>("cmpChecked");

    // The comparator box shows the module's state (checked) until the user unchecks it.
    const quint32 statusRead = 0x16;
    QTest::newRow("refresh")
        << "refresh" << int(cZr7SdM0Driver::codeData) << QStringList{request(cZr7SdM0Driver::codeData)}
        << QStringList() << true;
    // With no status to build on, the write must not be attempted, so only the read is sent.
    QTest::newRow("status read")
        << "comparator" << int(cZr7SdM0Driver::codeStatus) << QStringList{request(cZr7SdM0Driver::codeStatus)}
        << QStringList{"can't get Driver Status"} << false;
    // The read succeeds with 0x16, and clearing mask 0x38 leaves 0x06 to be written. The box stays
    // unchecked although the module never confirmed the change.
    QTest::newRow("status write")
        << "comparator" << int(cZr7SdM0Driver::codeSetStatus)
        << QStringList{request(cZr7SdM0Driver::codeStatus),
                       request(cZr7SdM0Driver::codeSetStatus, bytesOf(quint32(statusRead & ~0x38u)))}
        << QStringList{"can't set device status"} << false;
    // Nothing is typed in this test, so the spin box still holds zero and that is what goes out.
    QTest::newRow("current write")
        << "setI" << int(cZr7SdM0Driver::codeSetCurrent)
        << QStringList{request(cZr7SdM0Driver::codeSetCurrent, bytesOf(0.0f))}
        << QStringList{"can't set Current"} << true;
    QTest::newRow("comparator level write")
        << "setCmp" << 32 << QStringList{request(32, bytesOf(0.0f))} << QStringList{"can't set cmp level"}
        << true;
}

void tst_SspdWidget::unansweredRequest()
{
    QFETCH(QString, action);
    QFETCH(int, silenced);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, logged);
    QFETCH(bool, cmpChecked);

    Link link(busAddress);
    link.peer.setAnswer(cZr7SdM0Driver::codeData, bytesOf(record(1.234e-6f, 0.01234f, 0x16)));
    link.peer.setAnswer(cZr7SdM0Driver::codeStatus, bytesOf(quint32(0x16)));
    Page page(link);
    // This refresh has to succeed, so it runs before any command is silenced. It gives the page a
    // known text and checks all three boxes.
    page.widget.updateWidget();
    const QString shown = page.label()->text();
    QCOMPARE(shown, QStringLiteral("I:    1.2 uA<br>U:  12.34 mV"));

    // The driver now holds a different record that the page was never asked to
    // show: a failed operation must not show it either.
    QSignalSpy stored(&link.driver, &cZr7SdM0Driver::dataUpdated);
    // The module sends this record unasked. The spy above already exists, so the signal cannot be
    // missed, and waiting on it runs the event loop until the driver has taken the record.
    link.peer.push(busAddress, cZr7SdM0Driver::codeData, bytesOf(record(2e-6f, 0.02f, 0x00)));
    QVERIFY(stored.wait());
    // Drops the request of the first refresh, leaving only what the tested action sends.
    link.peer.sent.clear();
    link.peer.silence(quint8(silenced));
    DebugLog log;

    if (action == QLatin1String("refresh"))
        page.widget.updateWidget();
    else if (action == QLatin1String("comparator"))
        Page::click(page.cmpBox());
    else if (action == QLatin1String("setI"))
        page.press(QStringLiteral("pbSetI"));
    else
        page.press(QStringLiteral("pbSetCmp"));

    QCOMPARE(log.lines(), logged);
    QCOMPARE(link.takeRequests(), sent);
    QCOMPARE(page.label()->text(), shown);
    // The pushed record has status 0x00, so a page that fell back on the driver's stored data
    // would uncheck these boxes.
    QVERIFY(page.shortBox()->isChecked());
    QVERIFY(page.ampBox()->isChecked());
    QCOMPARE(page.cmpBox()->isChecked(), cmpChecked);
}

// Widgets need a full QApplication, which this form of the main macro creates.
QTEST_MAIN(tst_SspdWidget)
#include "tst_sspdwidget.moc"
