#include "LabTestSupport.h"

#include "measure/MeasureProcedure.h"
#include "transport/zrUnitService.h"
#include "zrlab/LabSignals.h"
#include "zrlab/TempCard.h"

#include <QAbstractButton>
#include <QAction>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QStatusBar>
#include <QtTest>

#include <algorithm>
#include <csignal>

using namespace labtest;

namespace {

// Slow enough that a ramp or sweep is surely still running when the test acts.
constexpr double slowRateUaPerS = 4.0;
constexpr double slowStepUa = 0.5;
// Long enough for a write that was still due to show up.
constexpr int quietMs = 1000;
// A module has at most one request out: the one on the wire when the window went may still arrive.
constexpr int onTheWire = 1;

// When each set-current write reached the unit, per module.
class WriteLog : public QObject
{
public:
    explicit WriteLog(zrSimulator &unit)
    {
        clock.start();
        connect(&unit, &zrSimulator::frameReceived, this, [this](quint8 address, quint8 command, const QByteArray &) {
            if (command == setCurrentCode)
                times[address].append(clock.elapsed());
        });
    }
    QVector<qint64> of(quint8 address) const { return times.value(address); }
    // Writes to this module from the given time on.
    int since(quint8 address, qint64 fromMs) const
    {
        const QVector<qint64> t = of(address);
        return int(std::count_if(t.cbegin(), t.cend(), [fromMs](qint64 ms) { return ms >= fromMs; }));
    }
    qint64 now() const { return clock.elapsed(); }

private:
    QElapsedTimer clock;
    QMap<quint8, QVector<qint64>> times;
};

// Writes of one module that fall strictly between the first and the last of another's.
int insideSpan(const QVector<qint64> &writes, const QVector<qint64> &span)
{
    if (span.size() < 2)
        return 0;
    return int(std::count_if(writes.cbegin(), writes.cend(),
                             [&span](qint64 ms) { return ms > span.first() && ms < span.last(); }));
}

BiasSweep::Settings slowSweep(const SweepWindow *window, double toUa)
{
    BiasSweep::Settings s = window->settings();
    s.fromUa = 0.0;
    s.toUa = toUa;
    s.stepUa = 1.0;
    s.settleMs = 150;
    s.samples = 2;
    s.onLatch = BiasSweep::LatchPolicy::Continue;
    return s;
}


} // namespace

class LabProceduresTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { isolateSettings(); }

    void twoModulesProgressTogether_data();
    void twoModulesProgressTogether();
    void closingEndsEveryRampAndSweep_data();
    void closingEndsEveryRampAndSweep();
    void closedSweepWindowStillRampsBack_data();
    void closedSweepWindowStillRampsBack();
    void cardsFollowTheModuleListMidRamp_data();
    void cardsFollowTheModuleListMidRamp();
    void cardBiasControlsOffWhileItsSweepRuns();
    void sweepFollowsTheCard();
    void quitAsksWhileABiasIsOn_data();
    void quitAsksWhileABiasIsOn();
    void signalRampsEveryModuleToZeroAndQuits();
    void allToZeroRampsEveryModuleAtItsOwnPace();
};

void LabProceduresTest::twoModulesProgressTogether_data()
{
    QTest::addColumn<bool>("sweepSecond");

    QTest::newRow("a ramp on each") << false;
    QTest::newRow("a ramp on one, a sweep on the other") << true;
}

void LabProceduresTest::twoModulesProgressTogether()
{
    QFETCH(bool, sweepSecond);

    LabUnit lab;
    lab.secondSspd = true;
    START_LAB(lab.start());
    SspdCard *first = readyCard(lab, sspdAddress);
    SspdCard *second = readyCard(lab, secondSspdAddress);
    QVERIFY(first && second);
    setRamps(first, slowRateUaPerS, slowStepUa);
    // The second at twice the pace: each goes at its own.
    setRamps(second, 2 * slowRateUaPerS, slowStepUa);
    WriteLog writes(*lab.simulator);

    QSignalSpy firstEnded(first, &SspdCard::rampEnded);
    QSignalSpy secondEnded(second, &SspdCard::rampEnded);
    SweepWindow *sweep = nullptr;
    QSignalSpy *sweepEnded = nullptr;
    first->rampTo(4.0);
    if (sweepSecond) {
        sweep = lab.window->openSweep(secondSspdAddress);
        QVERIFY(sweep);
        sweep->setSettings(slowSweep(sweep, 6.0));
        sweepEnded = new QSignalSpy(sweep, &SweepWindow::sweepEnded);
        QVERIFY(sweep->start());
    } else {
        second->rampTo(4.0);
    }
    QVERIFY(first->isRamping());

    QVERIFY(firstEnded.wait(procedureWaitMs));
    QCOMPARE(first->lastRampResult(), BiasRamp::Result::Done);
    if (sweepSecond) {
        QVERIFY(!sweepEnded->isEmpty() || sweepEnded->wait(procedureWaitMs));
        delete sweepEnded;
        QCOMPARE(sweep->result(), BiasSweep::Result::Done);
        QCOMPARE(sweep->points().size(), 7);
    } else {
        QVERIFY(!secondEnded.isEmpty() || secondEnded.wait(procedureWaitMs));
        QCOMPARE(second->lastRampResult(), BiasRamp::Result::Done);
        QCOMPARE(lab.moduleUa(secondSspdAddress), 4.0);
        // Twice the rate over the same way: done first.
        QVERIFY(writes.of(secondSspdAddress).last() < writes.of(sspdAddress).last());
    }
    QCOMPARE(lab.moduleUa(sspdAddress), 4.0);

    // Each module was written while the other went on: neither waited for
    // the other to finish.
    const QVector<qint64> a = writes.of(sspdAddress);
    const QVector<qint64> b = writes.of(secondSspdAddress);
    QVERIFY2(insideSpan(b, a) >= 2 && insideSpan(a, b) >= 2,
             qPrintable(QStringLiteral("%1 writes of one within the other's, %2 the other way")
                            .arg(insideSpan(b, a))
                            .arg(insideSpan(a, b))));
}

void LabProceduresTest::closingEndsEveryRampAndSweep_data()
{
    QTest::addColumn<bool>("deleteWindow");

    QTest::newRow("the window closed") << false;
    QTest::newRow("the window deleted") << true;
}

void LabProceduresTest::closingEndsEveryRampAndSweep()
{
    QFETCH(bool, deleteWindow);

    LabUnit lab;
    lab.secondSspd = true;
    START_LAB(lab.start());
    SspdCard *card = readyCard(lab, sspdAddress);
    QVERIFY(card && readyCard(lab, secondSspdAddress));
    setRamps(card, slowRateUaPerS, slowStepUa);
    QPointer<SweepWindow> sweep = lab.window->openSweep(secondSspdAddress);
    QVERIFY(sweep);
    sweep->setSettings(slowSweep(sweep, 15.0));
    WriteLog writes(*lab.simulator);
    card->rampTo(15.0);
    QVERIFY(sweep->start());
    // Both under way, with replies and pauses out.
    QTRY_VERIFY_WITH_TIMEOUT(lab.moduleUa(sspdAddress) >= 1.0 && sweep->points().size() >= 1, procedureWaitMs);
    UnitLink &link = lab.link();
    QPointer<MeasureProcedure> ramp = MeasureProcedure::holderOf(link, sspdAddress);
    QPointer<MeasureProcedure> sweeping = MeasureProcedure::holderOf(link, secondSspdAddress);
    QVERIFY(ramp && sweeping);
    QVERIFY(card->isRamping() && sweep->isRunning());

    const double leftUa = lab.moduleUa(sspdAddress);
    if (deleteWindow) {
        lab.window.reset();
    } else {
        lab.window->quitAsItIs();
        // At once: nothing is stopped first and waited for.
        QVERIFY(!lab.window->isVisible());
        QVERIFY(!card->isRamping());
        QVERIFY(!MeasureProcedure::holderOf(link, sspdAddress));
        QVERIFY(!MeasureProcedure::holderOf(link, secondSspdAddress));
    }
    QVERIFY(ramp.isNull());
    QVERIFY(sweeping.isNull());
    const qint64 closedAt = writes.now();
    // The replies still out arrive to nobody; nothing is written any more.
    QTest::qWait(quietMs);
    QVERIFY(sweep.isNull());
    QVERIFY(writes.since(sspdAddress, closedAt) <= onTheWire);
    QVERIFY(writes.since(secondSspdAddress, closedAt) <= onTheWire);
    QVERIFY(std::abs(lab.moduleUa(sspdAddress) - leftUa) <= slowStepUa);
    lab.window.reset();
    QTest::qWait(quietMs / 2);
}

void LabProceduresTest::closedSweepWindowStillRampsBack_data()
{
    QTest::addColumn<bool>("closeMainWindow");

    QTest::newRow("back to the start") << false;
    QTest::newRow("the main window closed on the way back") << true;
}

void LabProceduresTest::closedSweepWindowStillRampsBack()
{
    QFETCH(bool, closeMainWindow);

    LabUnit lab;
    START_LAB(lab.start());
    QVERIFY(readyCard(lab));
    QPointer<SweepWindow> window = lab.window->openSweep(sspdAddress);
    QVERIFY(window);
    BiasSweep::Settings s = slowSweep(window, 15.0);
    s.stepUa = 0.5;
    window->setSettings(s);
    QVERIFY(window->start());
    QTRY_VERIFY_WITH_TIMEOUT(window->points().size() >= 8, procedureWaitMs);
    QVERIFY(lab.moduleUa() >= 3.5);
    UnitLink &link = lab.link();

    window->close();
    QVERIFY(!window->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), readingWaitMs);
    QVERIFY2(lab.window->statusBar()->currentMessage().contains(QStringLiteral("the bias goes back")),
             qPrintable(lab.window->statusBar()->currentMessage()));
    // The sweep outlives its window on the way back, held by the main window.
    QPointer<MeasureProcedure> sweep = MeasureProcedure::holderOf(link, sspdAddress);
    QVERIFY(sweep && sweep->parent());
    // Its source's wrapper is the main window's child.
    QCOMPARE(sweep->parent()->parent(), lab.window.get());

    if (closeMainWindow) {
        WriteLog writes(*lab.simulator);
        lab.window->quitAsItIs();
        QVERIFY(sweep.isNull());
        QTest::qWait(quietMs);
        QVERIFY(writes.since(sspdAddress, 0) <= onTheWire);
        return;
    }
    // Back where it started, then gone.
    QTRY_VERIFY_WITH_TIMEOUT(sweep.isNull(), procedureWaitMs);
    QVERIFY(!MeasureProcedure::holderOf(link, sspdAddress));
    QCOMPARE(lab.moduleUa(), 0.0);
}

void LabProceduresTest::cardsFollowTheModuleListMidRamp_data()
{
    QTest::addColumn<QVector<quint8>>("listed");
    QTest::addColumn<bool>("rampGoesOn");

    QTest::newRow("a module added") << QVector<quint8>{sspdAddress, tempAddress, secondSspdAddress} << true;
    QTest::newRow("another module gone") << QVector<quint8>{sspdAddress} << true;
    QTest::newRow("the ramping module gone") << QVector<quint8>{tempAddress} << false;
}

void LabProceduresTest::cardsFollowTheModuleListMidRamp()
{
    QFETCH(QVector<quint8>, listed);
    QFETCH(bool, rampGoesOn);

    LabUnit lab;
    START_LAB(lab.start());
    QPointer<SspdCard> card = readyCard(lab);
    QVERIFY(card && lab.window->tempCard(tempAddress));
    if (listed.contains(secondSspdAddress))
        QVERIFY(lab.simulator->addModule(secondSspdAddress, QStringLiteral("ZR7SDM0V1")));
    setRamps(card, slowRateUaPerS, slowStepUa);
    QSignalSpy ended(card.data(), &SspdCard::rampEnded);
    card->rampTo(6.0);
    QTRY_VERIFY_WITH_TIMEOUT(lab.moduleUa() >= 1.0, procedureWaitMs);

    WriteLog writes(*lab.simulator);
    pushList(*lab.simulator, listed);
    // The cards follow the list while the ramp runs, not after it.
    QTRY_VERIFY_WITH_TIMEOUT(bool(lab.window->tempCard(tempAddress)) == listed.contains(tempAddress)
                                 && bool(lab.window->sspdCard(secondSspdAddress)) == listed.contains(secondSspdAddress)
                                 && bool(lab.window->sspdCard(sspdAddress)) == rampGoesOn,
                             readingWaitMs);
    if (!rampGoesOn) {
        // The card went with its ramp.
        QVERIFY(card.isNull());
        const qint64 goneAt = writes.now();
        QTest::qWait(quietMs);
        QVERIFY(writes.since(sspdAddress, goneAt) <= onTheWire);
        QVERIFY(!MeasureProcedure::holderOf(lab.link(), sspdAddress));
        return;
    }
    // The same card, its ramp still under way.
    QCOMPARE(lab.window->sspdCard(sspdAddress), card.data());
    QVERIFY(card->isRamping());
    QVERIFY(ended.wait(procedureWaitMs));
    QCOMPARE(card->lastRampResult(), BiasRamp::Result::Done);
    QCOMPARE(lab.moduleUa(), 6.0);
}

void LabProceduresTest::cardBiasControlsOffWhileItsSweepRuns()
{
    LabUnit lab;
    START_LAB(lab.start());
    SspdCard *card = readyCard(lab);
    QVERIFY(card);
    auto *apply = card->findChild<QPushButton *>(QStringLiteral("pbApply"));
    auto *rampZero = card->findChild<QPushButton *>(QStringLiteral("pbRampZero"));
    QVERIFY(apply && rampZero && apply->isEnabled() && rampZero->isEnabled());
    SweepWindow *window = lab.window->openSweep(sspdAddress);
    window->setSettings(slowSweep(window, 6.0));
    QSignalSpy ended(window, &SweepWindow::sweepEnded);
    QVERIFY(window->start());
    QTRY_VERIFY_WITH_TIMEOUT(window->points().size() >= 2, procedureWaitMs);

    // The sweep holds the module: the card's hand is off it.
    QVERIFY(!apply->isEnabled());
    QVERIFY(!rampZero->isEnabled());
    card->rampTo(12.0);
    QVERIFY(!card->isRamping());
    QVERIFY2(lab.window->statusBar()->currentMessage().contains(QStringLiteral("a sweep holds the module")),
             qPrintable(lab.window->statusBar()->currentMessage()));
    window->stop();
    QVERIFY(ended.wait(procedureWaitMs));
    // Only the sweep's own writes came meanwhile: none to 12 uA.
    QVERIFY(lab.moduleUa() < 6.5);
    QTRY_VERIFY_WITH_TIMEOUT(apply->isEnabled() && rampZero->isEnabled(), readingWaitMs);
}

void LabProceduresTest::sweepFollowsTheCard()
{
    LabUnit lab;
    START_LAB(lab.start());
    SspdCard *card = readyCard(lab);
    QVERIFY(card);
    enter(spin(card, "sbHigh"), 10.0);
    // A fine step at a quick rate: the ramp to the start takes many writes.
    setRamps(card, 100.0, 0.25);
    SweepWindow *window = lab.window->openSweep(sspdAddress);
    BiasSweep::Settings s = window->settings();
    s.fromUa = 3.0;
    s.toUa = 12.0;
    s.stepUa = 3.0;
    s.settleMs = 0;
    s.samples = 1;
    s.onLatch = BiasSweep::LatchPolicy::Continue;
    window->setSettings(s);
    QCOMPARE(sweepAndWait(window), BiasSweep::Result::Refused);

    // Widened on the card with the window open: the sweep may go there now.
    enter(spin(card, "sbHigh"), 15.0);
    QVector<double> written;
    connect(lab.simulator.get(), &zrSimulator::frameReceived, this,
            [&written, &lab](quint8 address, quint8 command, const QByteArray &) {
                if (address == sspdAddress && command == setCurrentCode)
                    written.append(lab.moduleUa());
            });
    const BiasSweep::Result result = sweepAndWait(window);
    QVERIFY2(result == BiasSweep::Result::Done, qPrintable(window->statusText()));
    // To the start at the card's step of 0.25 uA, not the sweep's 3 uA
    // nor a default: 11 steps below the start.
    const int toStart = int(std::find_if(written.cbegin(), written.cend(), [](double ua) { return ua >= 3.0 - 1e-6; })
                            - written.cbegin());
    QVERIFY2(toStart >= 11, qPrintable(QStringLiteral("%1 writes to the start").arg(toStart)));
    QCOMPARE(lab.moduleUa(), 0.0);
}

void LabProceduresTest::quitAsksWhileABiasIsOn_data()
{
    QTest::addColumn<double>("biasUa");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<double>("leftUa");

    QTest::newRow("no bias: no question") << 0.0 << QString() << true << 0.0;
    QTest::newRow("ramp all to 0 and quit") << 4.0 << LabWindow::rampAndQuitText() << true << 0.0;
    QTest::newRow("quit as it is") << 4.0 << LabWindow::quitAsItIsText() << true << 4.0;
    QTest::newRow("cancel") << 4.0 << QStringLiteral("Cancel") << false << 4.0;
}

void LabProceduresTest::quitAsksWhileABiasIsOn()
{
    QFETCH(double, biasUa);
    QFETCH(QString, answer);
    QFETCH(bool, closes);
    QFETCH(double, leftUa);

    LabUnit lab;
    lab.secondSspd = true;
    START_LAB(lab.start());
    SspdCard *card = readyCard(lab);
    QVERIFY(card && readyCard(lab, secondSspdAddress));
    fastRamps(card);
    fastRamps(lab.window->sspdCard(secondSspdAddress));
    if (biasUa != 0.0) {
        QCOMPARE(rampAndWait(card, biasUa), BiasRamp::Result::Done);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(card->currentUa() - biasUa) < 0.01, readingWaitMs);
    }
    lab.window->close();
    QMessageBox *question = lab.window->quitQuestion();
    QCOMPARE(question != nullptr, !answer.isEmpty());
    if (question) {
        // Asked, not closed meanwhile; the cards go on polling.
        QVERIFY(lab.window->isVisible());
        QAbstractButton *chosen = nullptr;
        for (QAbstractButton *b : question->buttons())
            if (b->text().remove(QLatin1Char('&')) == answer)
                chosen = b;
        QVERIFY(chosen);
        chosen->click();
    }
    QTRY_VERIFY_WITH_TIMEOUT(lab.window->isVisible() != closes, procedureWaitMs);
    QCOMPARE(lab.moduleUa(), leftUa);
    QCOMPARE(lab.moduleUa(secondSspdAddress), 0.0);
}

void LabProceduresTest::signalRampsEveryModuleToZeroAndQuits()
{
    LabUnit lab;
    lab.secondSspd = true;
    START_LAB(lab.start());
    SspdCard *card = readyCard(lab);
    QVERIFY(card && readyCard(lab, secondSspdAddress));
    fastRamps(card);
    fastRamps(lab.window->sspdCard(secondSspdAddress));
    QCOMPARE(rampAndWait(card, 5.0), BiasRamp::Result::Done);
    // Module 4 in the middle of a sweep, module 3 biased.
    SweepWindow *window = lab.window->openSweep(secondSspdAddress);
    BiasSweep::Settings s = slowSweep(window, 10.0);
    s.fromUa = 6.0;
    window->setSettings(s);
    QVERIFY(window->start());
    QTRY_VERIFY_WITH_TIMEOUT(window->points().size() >= 1, procedureWaitMs);

    // As the program wires it.
    LabSignals stopSignals;
    connect(&stopSignals, &LabSignals::received, lab.window.get(),
            [&lab](int signalNumber) { lab.window->shutDownSafely(LabSignals::name(signalNumber)); });
    ::raise(SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(lab.window->isShuttingDown(), readingWaitMs);
    // The window stays until every module is at 0, then goes by itself.
    QTRY_VERIFY_WITH_TIMEOUT(!lab.window->isVisible(), LabWindow::shutdownDeadlineMs);
    QCOMPARE(lab.moduleUa(sspdAddress), 0.0);
    QCOMPARE(lab.moduleUa(secondSspdAddress), 0.0);
    QVERIFY(!lab.window->quitQuestion());
}

void LabProceduresTest::allToZeroRampsEveryModuleAtItsOwnPace()
{
    LabUnit lab;
    lab.secondSspd = true;
    START_LAB(lab.start());
    SspdCard *first = readyCard(lab);
    SspdCard *second = readyCard(lab, secondSspdAddress);
    QVERIFY(first && second);
    fastRamps(first);
    fastRamps(second);
    QCOMPARE(rampAndWait(first, 4.0), BiasRamp::Result::Done);
    QCOMPARE(rampAndWait(second, 4.0), BiasRamp::Result::Done);
    // The first in steps of half the second's, at half its rate: twice the
    // writes, each module at its own pace.
    setRamps(first, slowRateUaPerS, slowStepUa);
    setRamps(second, 2 * slowRateUaPerS, 2 * slowStepUa);
    // Module 4 is still on its way up when All to 0 comes.
    second->rampTo(6.0);
    QVERIFY(second->isRamping());
    WriteLog writes(*lab.simulator);

    QAction *allToZero = lab.window->findChild<QAction *>(QStringLiteral("actionAllToZero"));
    QVERIFY(allToZero && allToZero->isEnabled());
    allToZero->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!lab.window->isRampingAllToZero(), procedureWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(lab.moduleUa(sspdAddress), 0.0, procedureWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(lab.moduleUa(secondSspdAddress), 0.0, procedureWaitMs);
    QTest::qWait(quietMs);
    QVERIFY(lab.window->isVisible());
    QCOMPARE(lab.moduleUa(sspdAddress), 0.0);
    QCOMPARE(lab.moduleUa(secondSspdAddress), 0.0);

    // 4 uA in 0.5 uA steps; the second's ramp up ends at its next step, at
    // most 5 uA, and comes down in 1 uA steps.
    const QVector<qint64> a = writes.of(sspdAddress);
    const QVector<qint64> b = writes.of(secondSspdAddress);
    QVERIFY2(a.size() >= 8, qPrintable(QStringLiteral("%1 writes to module 3").arg(a.size())));
    QVERIFY2(b.size() >= 4 && b.size() <= 6 + onTheWire, qPrintable(QStringLiteral("%1 writes to module 4").arg(b.size())));
    // At once, not one after the other.
    QVERIFY2(insideSpan(b, a) >= 2, qPrintable(QStringLiteral("%1 writes of module 4 within module 3's").arg(insideSpan(b, a))));
}

QTEST_MAIN(LabProceduresTest)
#include "tst_labprocedures.moc"
