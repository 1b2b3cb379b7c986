#include "ListenOrSkip.h"
#include "transport/zrUnitService.h"
#include "app/MainDialog.h"
#include "drivers/cZr7SdM0Driver.h"
#include "drivers/cZr7TdM0Driver.h"
#include "panels/SspdWidget.h"
#include "panels/TempWidget.h"
#include "transport/zrEventWait.h"
#include "SimSspdModule.h"
#include "SimTempModule.h"
#include "zrSimulator.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QListWidget>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>

namespace {

// The dialog always uses port 9876: this fixture has its own loopback address.
const QHostAddress unitAddress(QStringLiteral("127.0.0.8"));

// Every answer of a slow unit leaves this long after its request.
constexpr int slowAnswerMs = 300;

template <class T>
QString hexOf(const T &value)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(&value), sizeof(T)).toHex());
}

struct Request
{
    quint8 address;
    quint8 command;
    QByteArray data;
    qint64 atMs;
};

} // namespace

// The whole main window against the simulator: list rows, pages, polling,
// page changes and module lists pushed by the unit.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private:
    zrSimulator *simulator = nullptr;
    QVector<Request> requests;
    QElapsedTimer clock;

    // The requests since the last call, as "address:command[:data hex]".
    QStringList takeRequests()
    {
        QStringList out;
        for (const Request &r : qAsConst(requests)) {
            QString s = QStringLiteral("%1:%2").arg(r.address).arg(r.command);
            if (!r.data.isEmpty())
                s += QLatin1Char(':') + QString::fromLatin1(r.data.toHex());
            out << s;
        }
        requests.clear();
        return out;
    }

    // A check box reacts to clicks on its indicator and text, not on the
    // empty stretch to their right.
    static void clickBox(QCheckBox *box)
    {
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(box->height() / 2, box->height() / 2));
    }

    static QSet<QString> asSet(const QStringList &list) { return QSet<QString>(list.begin(), list.end()); }

    // The temperature modules among these whose commutator is on.
    QList<int> commutatorsOn(const QList<int> &addresses) const
    {
        QList<int> on;
        for (int address : addresses) {
            if (static_cast<SimTempModule *>(simulator->module(address))->commutatorOn())
                on << address;
        }
        return on;
    }

    static void clickRow(QListWidget *list, int row)
    {
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }

private slots:
    void init()
    {
        requests.clear();
        clock.start();
        simulator = new zrSimulator(this);
        simulator->addModule(3, QStringLiteral("ZR7SDM0V1"));
        simulator->addModule(12, QStringLiteral("ZR7TDM0V1"));
        simulator->addModule(44, QStringLiteral("ZR7TDM0V1"));
        simulator->addModule(255, QStringLiteral("ZR7SDM0V1"));
        ZR_LISTEN_OR_SKIP(simulator->listen(unitAddress, zrUnitService::port), "127.0.0.8:9876");
        connect(simulator, &zrSimulator::frameReceived, this,
                [this](quint8 address, quint8 command, const QByteArray &data) {
                    requests.append({address, command, data, clock.elapsed()});
                });
    }

    void cleanup()
    {
        delete simulator;
        simulator = nullptr;
    }

    void rowsPagesAndDrivers_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<QList<int>>("busAddresses");
        // What start-up sends: the first page opened once, then only polls of it.
        QTest::addColumn<QStringList>("opening");

        QTest::newRow("both kinds in list order")
            << "S0:A=3:T=ZR7SDM0V1<br>S1:A=12:T=ZR7TDM0V1"
            << QStringList{"Sspd Driver\nAddress: 3", "Temperature\nAddress: 12"}
            << QStringList{"SspdWidget", "TempWidget"} << QList<int>{3, 12} << QStringList{"3:16"};
        QTest::newRow("address numbers keep their low 8 bits")
            << "S0:A=300:T=ZR7TD<br>S1:A=-1:T=ZR7SD"
            << QStringList{"Temperature\nAddress: 300", "Sspd Driver\nAddress: -1"}
            << QStringList{"TempWidget", "SspdWidget"} << QList<int>{44, 255} << QStringList{"44:25:01", "44:16"};
        QTest::newRow("kind strings are case-sensitive, SSPD first")
            << "S0:A=5:T=zr7sd<br>S1:A=6:T=xZR7TDZR7SDx<br>S2:A=7:T=OTHER<br>S3:A=8:T=ZR7SD:extra"
            << QStringList{"Sspd Driver\nAddress: 6"} << QStringList{"SspdWidget"} << QList<int>{6}
            << QStringList{"6:16"};
        QTest::newRow("the same address twice") << "a:A=12:T=ZR7TD<br>b:A=12:T=ZR7TD"
                                                << QStringList{"Temperature\nAddress: 12", "Temperature\nAddress: 12"}
                                                << QStringList{"TempWidget", "TempWidget"} << QList<int>{12, 12}
                                                << QStringList{"12:25:01", "12:16"};
    }
    void rowsPagesAndDrivers()
    {
        QFETCH(QString, list);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, pages);
        QFETCH(QList<int>, busAddresses);
        QFETCH(QStringList, opening);
        simulator->setModuleListText(list);

        MainDialog dialog;
        dialog.setAddress(unitAddress);
        dialog.show();
        QVERIFY(dialog.initialize());

        // A poll may come in while the opening waits for a module that is not there.
        const QStringList sent = takeRequests();
        QCOMPARE(sent.mid(0, opening.size()), opening);
        QStringList afterOpening = sent.mid(opening.size());
        afterOpening.removeAll(opening.last());
        QCOMPARE(afterOpening, QStringList());

        auto *listWidget = dialog.findChild<QListWidget *>("listWidget");
        auto *stack = dialog.findChild<QStackedWidget *>("stackedWidget");
        QStringList shownRows;
        for (int i = 0; i < listWidget->count(); ++i)
            shownRows << listWidget->item(i)->text();
        QCOMPARE(shownRows, rows);
        QCOMPARE(stack->count(), pages.size());
        QList<int> addresses;
        for (int i = 0; i < stack->count(); ++i) {
            QCOMPARE(stack->widget(i)->metaObject()->className(), qPrintable(pages.at(i)));
            // Each driver is a child of the dialog, created in list order.
            const auto drivers = dialog.findChildren<AbstractDriver *>(QString(), Qt::FindDirectChildrenOnly);
            addresses << drivers.at(i)->devAddress();
        }
        QCOMPARE(addresses, busAddresses);
    }

    // Only the visible page is polled; a page change closes the old page
    // before the new one opens.
    void pollingAndPageChanges()
    {
        simulator->setModuleListText(QStringLiteral("S0:A=3:T=ZR7SDM0V1<br>S1:A=12:T=ZR7TDM0V1"));
        MainDialog dialog;
        dialog.setAddress(unitAddress);
        dialog.show();
        dialog.initialize();
        auto *listWidget = dialog.findChild<QListWidget *>("listWidget");

        // Page 0 opened at start, then polled; nothing goes to module 12.
        zrEventWait::forMs(3 * MainDialog::pollIntervalMs + 100);
        QStringList seen = takeRequests();
        QVERIFY(seen.size() >= 3);
        QCOMPARE(asSet(seen), QSet<QString>{"3:16"});

        clickRow(listWidget, 1);
        QTRY_COMPARE(dialog.findChild<QStackedWidget *>("stackedWidget")->currentIndex(), 1);
        zrEventWait::forMs(2 * MainDialog::pollIntervalMs + 100);
        seen = takeRequests();
        QVERIFY(seen.size() >= 3);
        QCOMPARE(seen.mid(0, 2), (QStringList{"12:25:01", "12:16"}));
        QCOMPARE(asSet(seen.mid(2)), QSet<QString>{"12:16"});

        clickRow(listWidget, 0);
        QTRY_VERIFY(requests.size() >= 2);
        seen = takeRequests();
        QCOMPARE(seen.mid(0, 2), (QStringList{"12:25:00", "3:16"}));
    }

    // Every control of the SSPD page reaches the module, and the next poll
    // shows what the module then reports.
    void sspdControlsReachTheModule()
    {
        simulator->setModuleListText(QStringLiteral("S0:A=3:T=ZR7SDM0V1"));
        auto *module = static_cast<SimSspdModule *>(simulator->module(3));
        MainDialog dialog;
        dialog.setAddress(unitAddress);
        dialog.show();
        dialog.initialize();
        auto *label = dialog.findChild<QLabel *>("lbData");
        auto *shortBox = dialog.findChild<QCheckBox *>("cbShort");
        auto *amplifier = dialog.findChild<QCheckBox *>("cbAmplifier");
        auto *comparator = dialog.findChild<QCheckBox *>("cbComparator");
        auto *current = dialog.findChild<QDoubleSpinBox *>("sbI");
        auto *level = dialog.findChild<QDoubleSpinBox *>("sbCmp");
        QVERIFY(label && shortBox && amplifier && comparator && current && level);

        // Above the critical current the detector turns normal: tens of mV.
        current->selectAll();
        QTest::keyClicks(current, QStringLiteral("25"));
        QTest::mouseClick(dialog.findChild<QPushButton *>("pbSetI"), Qt::LeftButton);
        QTRY_VERIFY(module->latched());
        QCOMPARE(module->current(), float(25 * 1e-6));
        QTRY_VERIFY(label->text().startsWith(QStringLiteral("I:   25.0 uA<br>U:  ")));
        QTRY_VERIFY(!label->text().contains(QStringLiteral(" 0.00 mV")));

        // The short takes the current past the detector: 0 V.
        clickBox(shortBox);
        QTRY_VERIFY(module->status() & SimSspdModule::shortBit);
        QTRY_VERIFY(label->text().endsWith(QStringLiteral("U:   0.00 mV")));

        const bool amplifierWasOn = module->status() & SimSspdModule::amplifierBit;
        QTRY_COMPARE(amplifier->isChecked(), amplifierWasOn);
        clickBox(amplifier);
        QTRY_COMPARE(bool(module->status() & SimSspdModule::amplifierBit), !amplifierWasOn);

        clickBox(comparator);
        QTRY_COMPARE(module->status() & SimSspdModule::comparatorBits, quint32(SimSspdModule::comparatorBits));
        QTRY_VERIFY(comparator->isChecked());

        level->selectAll();
        QTest::keyClicks(level, QStringLiteral("1.234"));
        QTest::mouseClick(dialog.findChild<QPushButton *>("pbSetCmp"), Qt::LeftButton);
        auto *driver = dialog.findChild<cZr7SdM0Driver *>();
        QTRY_VERIFY(qAbs(driver->cmpReferenceLevel()->readSync() - 1.234f) < 1e-6f);
    }

    // The user chooses again while a page change still waits for a slow
    // unit. Choosing row 1 closes row 0 (answered at 300 ms) and opens row 1
    // (commutator answered at 600 ms, reading at 900 ms); the second choice
    // comes inside one of those waits. In the end exactly the visible page is
    // open, and the next change starts from it.
    void nestedPageChanges_data()
    {
        QTest::addColumn<int>("secondRow");
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<QStringList>("switches");

        QTest::newRow("during the close") << 2 << slowAnswerMs / 3 << QStringList{"12:25:00", "45:25:01"};
        QTest::newRow("during the opening")
            << 2 << slowAnswerMs + slowAnswerMs / 3 << QStringList{"12:25:00", "44:25:01", "44:25:00", "45:25:01"};
        QTest::newRow("back again during the close") << 0 << slowAnswerMs / 3 << QStringList{"12:25:00", "12:25:01"};
    }
    void nestedPageChanges()
    {
        QFETCH(int, secondRow);
        QFETCH(int, afterMs);
        QFETCH(QStringList, switches);
        const QList<int> modules{12, 44, 45};
        QVERIFY(simulator->addModule(45, QStringLiteral("ZR7TDM0V1")));
        simulator->setModuleListText(QStringLiteral("S0:A=12:T=ZR7TDM0V1<br>S1:A=44:T=ZR7TDM0V1<br>S2:A=45:T=ZR7TDM0V1"));
        MainDialog dialog;
        dialog.setAddress(unitAddress);
        dialog.show();
        dialog.initialize();
        auto *listWidget = dialog.findChild<QListWidget *>("listWidget");
        auto *stack = dialog.findChild<QStackedWidget *>("stackedWidget");
        QCOMPARE(commutatorsOn(modules), QList<int>{12});

        SimFaults slow;
        slow.delayMs = slowAnswerMs;
        simulator->setFaults(slow);
        takeRequests();
        QTimer::singleShot(afterMs, listWidget, [listWidget, secondRow] { listWidget->setCurrentRow(secondRow); });
        // Returns when the change is done, the one chosen inside it included.
        listWidget->setCurrentRow(1);
        QCOMPARE(stack->currentIndex(), secondRow);
        QCOMPARE(takeRequests().filter(QRegularExpression(QStringLiteral("^\\d+:25:"))), switches);
        QCOMPARE(commutatorsOn(modules), QList<int>{modules.at(secondRow)});

        simulator->clearFaults();
        const int nextRow = secondRow == 0 ? 2 : 0;
        listWidget->setCurrentRow(nextRow);
        QCOMPARE(commutatorsOn(modules), QList<int>{modules.at(nextRow)});
    }

    // Enter in a value field of the SSPD page sets that value, and Enter
    // anywhere leaves the window open; Escape still closes it.
    void keysInTheWindow_data()
    {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("sent"); // besides the polls
        QTest::addColumn<bool>("stillOpen");

        const float current = static_cast<float>(12.5 * 1e-6);
        QTest::newRow("Enter in the current field")
            << "sbI" << "12.5" << int(Qt::Key_Enter) << QStringList{"3:18:" + hexOf(current)} << true;
        QTest::newRow("Return in the comparator level field")
            << "sbCmp" << "1.234" << int(Qt::Key_Return) << QStringList{"3:32:" + hexOf(1.234f)} << true;
        QTest::newRow("Return on Set I") << "pbSetI" << "" << int(Qt::Key_Return) << QStringList{"3:18:00000000"}
                                         << true;
        QTest::newRow("Return on a check box") << "cbShort" << "" << int(Qt::Key_Return) << QStringList() << true;
        QTest::newRow("Return in the module list") << "listWidget" << "" << int(Qt::Key_Return) << QStringList()
                                                   << true;
        QTest::newRow("Return on Close") << "pushButton" << "" << int(Qt::Key_Return) << QStringList() << true;
        QTest::newRow("Escape") << "sbI" << "" << int(Qt::Key_Escape) << QStringList() << false;
    }
    void keysInTheWindow()
    {
        QFETCH(QString, widget);
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(QStringList, sent);
        QFETCH(bool, stillOpen);
        simulator->setModuleListText(QStringLiteral("S0:A=3:T=ZR7SDM0V1"));
        MainDialog dialog;
        dialog.setAddress(unitAddress);
        dialog.show();
        dialog.initialize();
        auto *target = dialog.findChild<QWidget *>(widget);
        QVERIFY(target);

        if (auto *field = qobject_cast<QDoubleSpinBox *>(target)) {
            field->selectAll();
            QTest::keyClicks(field, typed);
        }
        takeRequests();
        // A value is set within the key press: it waits for the module's answer.
        QTest::keyClick(target, Qt::Key(key));
        QStringList seen = takeRequests();
        seen.removeAll(QStringLiteral("3:16"));
        QCOMPARE(seen, sent);
        QCOMPARE(dialog.isVisible(), stillOpen);
    }

    // A unit that lists nothing at start and pushes its list later: the first
    // page becomes current, is closed and opened, and its requests are
    // answered inside their waits while the list frame is being delivered.
    void pushedListAddsModules()
    {
        simulator->setModuleListText(QStringLiteral(""));
        MainDialog dialog;
        dialog.setAddress(unitAddress);
        dialog.show();
        dialog.initialize();
        auto *listWidget = dialog.findChild<QListWidget *>("listWidget");
        auto *stack = dialog.findChild<QStackedWidget *>("stackedWidget");
        QCOMPARE(listWidget->count(), 0);

        const QByteArray list("S0:A=12:T=ZR7TDM0V1");
        requests.clear();
        const qint64 pushedAt = clock.elapsed();
        simulator->pushFrame(0, 0, list);
        QTRY_COMPARE(stack->count(), 1);
        QTRY_VERIFY(requests.size() >= 3);
        // A wait that timed out would put a whole answer time between them.
        QVERIFY(requests.at(2).atMs - pushedAt < AbstractDriver::answerTimeoutMs);
        QCOMPARE(takeRequests().mid(0, 3), (QStringList{"12:25:00", "12:25:01", "12:16"}));
        auto *page = qobject_cast<TempWidget *>(stack->widget(0));
        QVERIFY(page);
        QTRY_VERIFY(!page->findChild<QLabel *>("lbData")->text().isEmpty());

        // The same list again doubles every entry.
        simulator->pushFrame(0, 0, list);
        QTRY_COMPARE(stack->count(), 2);
        QCOMPARE(listWidget->count(), 2);
    }
};

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
