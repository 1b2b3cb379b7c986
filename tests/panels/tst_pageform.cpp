#include "panels/SspdWidget.h"
#include "panels/TempWidget.h"

#include <QLabel>
#include <QStackedWidget>
#include <QtTest>

#include <functional>

using PageFactory = std::function<QWidget *()>;
Q_DECLARE_METATYPE(PageFactory)

// The pages build their form when they are first needed, not when they are made.
class tst_PageForm : public QObject
{
    Q_OBJECT

private slots:
    void firstShownInAVisibleStack_data();
    void firstShownInAVisibleStack();
};

void tst_PageForm::firstShownInAVisibleStack_data()
{
    QTest::addColumn<PageFactory>("makePage");
    QTest::newRow("SSPD page") << PageFactory([] { return new SspdWidget; });
    QTest::newRow("temperature page") << PageFactory([] { return new TempWidget; });
}

// A page that becomes current in a window already on screen shows its whole
// form at once, laid out over the stack.
void tst_PageForm::firstShownInAVisibleStack()
{
    QFETCH(PageFactory, makePage);
    QStackedWidget stack;
    stack.addWidget(makePage());
    QWidget *later = makePage();
    stack.addWidget(later);
    stack.resize(600, 400);
    stack.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stack));

    stack.setCurrentIndex(1);
    const QList<QWidget *> controls = later->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(!controls.isEmpty());
    for (const QWidget *control : controls)
        QVERIFY2(control->isVisible(), qPrintable(control->objectName()));
    QTRY_COMPARE(later->geometry(), stack.contentsRect());
    QVERIFY(!later->findChild<QLabel *>(QStringLiteral("lbData"))->geometry().isEmpty());
}

QTEST_MAIN(tst_PageForm)
#include "tst_pageform.moc"
