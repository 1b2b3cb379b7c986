#include "LabTestSupport.h"

#include "transport/zrUnitService.h"
#include "zrlab/TrendView.h"

#include <QAccessible>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QApplication>
#include <QHash>
#include <QSet>
#include <QTimer>
#include <QVector>
#include <QtTest>

#include <algorithm>

using namespace labtest;

namespace {

// An accessibility client reads the window's tree often, and asks for a
// child by the count it read the time before, as the desktop's clients do
// with the counts they keep.
constexpr int treeReadMs = 20;
constexpr int maxDepth = 40;
// Small enough that the cards' scroll bars show with three cards and go
// with one.
const QSize smallWindow(700, 520);

class TreeReader
{
public:
    // Counts the nodes of this window's tree (the others, menus and popups,
    // come in no fixed order).
    explicit TreeReader(QWidget *counted) : countedWindow(counted) {}

    // Reads the tree of every window; false when a child handed out is not
    // a child of the widget asked.
    bool readAll()
    {
        // First what it kept of the read before, by the ids the desktop's
        // bridge hands out as object paths: an id whose object went must
        // give no interface, or one that says it is invalid.
        const QVector<QAccessible::Id> kept = seen;
        seen.clear();
        for (const QAccessible::Id id : kept) {
            QAccessibleInterface *iface = QAccessible::accessibleInterface(id);
            if (!iface || !iface->isValid())
                continue;
            iface->text(QAccessible::Name);
            iface->childCount();
            if (QObject *object = iface->object())
                QAccessible::queryAccessibleInterface(object);
        }
        bool ok = true;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            ok = read(QAccessible::queryAccessibleInterface(top), 0) && ok;
            if (top == countedWindow)
                windowNodes = lastNodes;
        }
        return ok;
    }
    int nodes() const { return windowNodes; }
    QString problem;

private:
    bool read(QAccessibleInterface *iface, int depth)
    {
        if (!iface || !iface->isValid() || depth > maxDepth)
            return true;
        ++counted;
        seen.append(QAccessible::uniqueId(iface));
        iface->text(QAccessible::Name);
        iface->state();
        iface->rect();
        const int count = iface->childCount();
        // The count remembered from the last read, as a client has it.
        const int asked = std::max(count, counts.value(iface->object(), 0));
        counts.insert(iface->object(), count);
        bool ok = true;
        for (int i = 0; i < asked; ++i) {
            QAccessibleInterface *child = iface->child(i);
            if (!child)
                continue;
            if (i >= count) {
                problem = QStringLiteral("%1 handed out child %2 of %3").arg(iface->object()->objectName()).arg(i).arg(count);
                ok = false;
                continue;
            }
            ok = read(child, depth + 1) && ok;
        }
        if (depth == 0) {
            lastNodes = counted;
            counted = 0;
        }
        return ok;
    }

    QHash<QObject *, int> counts;
    QVector<QAccessible::Id> seen;
    QWidget *countedWindow;
    int counted = 0;
    int lastNodes = 0;
    int windowNodes = 0;
};


} // namespace

class LabAccessTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { isolateSettings(); }

    void treeReadWhileEverythingChanges();
};

void LabAccessTest::treeReadWhileEverythingChanges()
{
    LabUnit lab;
    lab.secondSspd = true;
    START_LAB(lab.start());
    lab.window->resize(smallWindow);
    TreeReader client(lab.window.get());
    bool treeOk = true;
    // What the cards' area shows of its scroll bars, and how many children
    // its accessible interface says it has, at every read.
    auto *cardArea = lab.window->findChild<QAbstractScrollArea *>(QStringLiteral("overviewArea"));
    QVERIFY(cardArea);
    QSet<bool> barShown;
    QSet<int> areaChildren;
    QTimer reader;
    connect(&reader, &QTimer::timeout, &reader, [&] {
        treeOk = client.readAll() && treeOk;
        barShown.insert(cardArea->horizontalScrollBar()->isVisible());
        areaChildren.insert(QAccessible::queryAccessibleInterface(cardArea)->childCount());
    });
    reader.start(treeReadMs);
    QVERIFY(readyCard(lab));
    QVERIFY(readyCard(lab, secondSspdAddress));
    QVERIFY(QTest::qWaitFor([&lab] { return lab.window->tempCard(tempAddress) != nullptr; }, readingWaitMs));
    QTest::qWait(3 * treeReadMs);
    const int fullTree = client.nodes();

    // Cards go and come back with the module list, twice.
    for (int round = 0; round < 2; ++round) {
        pushList(*lab.simulator, {sspdAddress});
        QVERIFY(QTest::qWaitFor([&lab] { return !lab.window->sspdCard(secondSspdAddress); }, readingWaitMs));
        QTest::qWait(3 * treeReadMs);

        pushList(*lab.simulator, {sspdAddress, secondSspdAddress, tempAddress});
        QVERIFY(readyCard(lab, secondSspdAddress));
        QTest::qWait(3 * treeReadMs);
    }

    // The quantities of the trend unticked and ticked: its plots are made anew.
    TrendView *trends = lab.window->trendView();
    const QStringList chosen = trends->chosen();
    trends->setChosen({});
    QTest::qWait(3 * treeReadMs);
    trends->setChosen(chosen);
    QTest::qWait(3 * treeReadMs);

    // A sweep window opens and closes.
    for (int round = 0; round < 2; ++round) {
        QVERIFY(lab.window->openSweep(sspdAddress));
        QTest::qWait(3 * treeReadMs);
        lab.window->sweepWindow(sspdAddress)->close();
        QTest::qWait(3 * treeReadMs);
    }

    // The unit goes: every card goes stale; then it comes back.
    const quint16 port = lab.port;
    lab.kill();
    QVERIFY(QTest::qWaitFor([&lab] { return lab.window->sspdCard(sspdAddress)->isStale(); }, readingWaitMs));
    QTest::qWait(3 * treeReadMs);
    QVERIFY(lab.startUnit(port));
    QVERIFY(QTest::qWaitFor([&lab] { return !lab.window->sspdCard(sspdAddress)->isStale(); }, reconnectWaitMs));
    QTest::qWait(3 * treeReadMs);

    QVERIFY2(treeOk, qPrintable(client.problem));
    // A client asking by the count it read before never reaches past the
    // end: the area's children stay as many while its bars come and go.
    QCOMPARE(barShown.size(), 2);
    QCOMPARE(areaChildren.size(), 1);
    // The tree still holds the window's every part.
    QVERIFY2(client.nodes() >= fullTree, qPrintable(QStringLiteral("%1 nodes, at first %2").arg(client.nodes()).arg(fullTree)));
}

QTEST_MAIN(LabAccessTest)
#include "tst_labaccess.moc"
