/*
 * Drives the lab window against a simulated unit on the local host and compares what the window
 * shows, writes and remembers with what the simulator holds. A test typically starts its own
 * LabUnit, waits until the module cards are there, works the widgets it finds by object name and
 * then waits for labels, signals or simulator state, as readings arrive through the event loop.
 * Tests that need exact times stop the poller and emit its signals themselves, so readings with
 * chosen time stamps take the same path into cards, history and log. Restart tests destroy the
 * window or the unit and build it anew on the same port, so that stored settings and reconnection
 * are what carries the state over.
 */
#include "LabTestSupport.h"

#include "SimSspdModule.h"
#include "SimTempModule.h"
#include "measure/ModuleReading.h"
#include "measure/Poller.h"
#include "measure/UnitLink.h"
#include "measure/CommutatorSettle.h"
#include "zrlab/HistoryRecorder.h"
#include "zrlab/LabLogger.h"
#include "zrlab/LabOptions.h"
#include "zrlab/LabQuantities.h"
#include "zrlab/LogIntervalBox.h"
#include "zrlab/SspdCard.h"
#include "zrlab/SweepWindow.h"
#include "zrlab/TempCard.h"
#include "zrlab/TrendCurve.h"
#include "zrlab/TrendView.h"

#include <qwt_plot.h>
#include <qwt_text.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>

using namespace labtest;

namespace {

// Finds the label by its object name, so a name changed in the card's layout must be changed here
// too. A label that is missing gives an empty string: a comparison with an expected text then
// fails in the test, where a null pointer would end the whole run.
QString labelText(QWidget *card, const char *name)
{
    auto *label = card->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QString();
}

// The log's lines after its "#" lines: the header, then the rows.
QStringList logLines(const QString &path, QStringList *comments = nullptr)
{
    QFile file(path);
    // A file that cannot be opened gives an empty list, the same as an empty file, so callers
    // check the number of lines or look for the ones they expect.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList lines;
    // Skipping the empty parts drops the piece after the last newline, so the result's size is
    // exactly the header plus the rows.
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1Char('#')))
            lines << line;
        else if (comments)
            *comments << line;
    }
    return lines;
}

// Waits for the SSPD module's card first and then, only if that one came, up to readingWaitMs for
// the temperature module's. The lambda asks the window afresh on each try, and qWaitFor runs the
// event loop in between, without which no reading could arrive and no card appear. False means
// that one of the two did not come in time.
bool waitForCards(LabUnit &lab)
{
    return readyCard(lab) && QTest::qWaitFor([&lab] { return lab.window->tempCard(tempAddress) != nullptr; }, readingWaitMs);
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row. The class has no fields: each
// test builds its unit in its own body, so none depends on what an earlier one left in memory.
class LabWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this by its name before each test function and again before each data row. The
    // tests here store limits, sweep settings and window layout, and some expect what a first
    // start would show, so settings left by another test would change their results.
    void init() { isolateSettings(); }

    void overviewShowsWhatTheModulesReport();
    void setPointFieldStartsAtTheModulesSetPoint();
    void staleWhenTheUnitIsGoneLiveWhenItIsBack();
    void rampKeepsToTheLimits_data();
    void rampKeepsToTheLimits();
    void limitsAreKeptPerModuleIdentifier();
    void switchReachesTheModule_data();
    void switchReachesTheModule();
    void failedSwitchRevertsAndSaysWhy();
    void logHasARowPerRoundInTheLogFormat();
    void logLeavesNoReadingEmpty();
    void trendBreaksWhereTheModuleWasSilent();
    void biasChangedWhileAwayIsFlagged_data();
    void biasChangedWhileAwayIsFlagged();
    void trendCsvHoldsThePointsShown();
    void keyboardRules();
    void resetBringsALatchedDetectorBack_data();
    void resetBringsALatchedDetectorBack();
    void windowComesBackAsItWasLeft();
    void logSaysWhatItLogged();
};

// Compares the labels with the simulator at two bias currents, 12.5 µA, where the detector stays
// superconducting, and 24 µA, where it latches. The lower one must come first, since a latched
// detector does not recover by a lower bias alone.
void LabWindowTest::overviewShowsWhatTheModulesReport()
{
    LabUnit lab;
    START_LAB(lab.start());
    QVERIFY(waitForCards(lab));
    QCOMPARE(lab.window->connectionText(),
             QStringLiteral("Connected to 127.0.0.1:%1 with 2 modules").arg(lab.port));

    SspdCard *card = lab.window->sspdCard(sspdAddress);
    fastRamps(card);
    QCOMPARE(rampAndWait(card, 12.5), BiasRamp::Result::Done);
    QCOMPARE(lab.moduleUa(), 12.5);
    // The ramp is over before the next polling round has read the new current, so the label is
    // waited for, while the module's own value above can be compared at once.
    QTRY_COMPARE_WITH_TIMEOUT(labelText(card, "lbCurrent"), QStringLiteral("12.50 µA"), readingWaitMs);
    QCOMPARE(labelText(card, "lbState"), QStringLiteral("superconducting"));
    // The switches as the module reports them: the amplifier is on at power-up.
    QVERIFY(card->findChild<QCheckBox *>(QStringLiteral("cbAmplifier"))->isChecked());
    QVERIFY(!card->findChild<QCheckBox *>(QStringLiteral("cbShort"))->isChecked());

    // Past the critical current the detector latches, and the card says so.
    QCOMPARE(rampAndWait(card, 24.0), BiasRamp::Result::Done);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(card, "lbState"), QStringLiteral("normal (latched)"), readingWaitMs);

    // The temperature module is read with its commutator on, switched by the window.
    TempCard *temp = lab.window->tempCard(tempAddress);
    // The cast is unchecked: it relies on the module at tempAddress being a simulated temperature
    // module.
    auto *simTemp = static_cast<SimTempModule *>(lab.simulator->module(tempAddress));
    QTRY_VERIFY_WITH_TIMEOUT(simTemp->commutatorOn(), readingWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(temp, "lbCommutator"), QStringLiteral("on"), readingWaitMs);
    // While the commutator settles the label holds a dash and no number, so the unit is waited for
    // before the text is taken apart.
    QTRY_VERIFY_WITH_TIMEOUT(labelText(temp, "lbTemperature").endsWith(QStringLiteral(" K")), readingWaitMs);
    // "4.200 K" is cut at the first space and gives 4.2. Text that is no number gives 0.0, which
    // the lower bound of the next check rejects.
    const double kelvin = labelText(temp, "lbTemperature").section(QLatin1Char(' '), 0, 0).toDouble();
    QVERIFY2(kelvin > 1.0 && kelvin < 400.0, qPrintable(labelText(temp, "lbTemperature")));
    QVERIFY(labelText(temp, "lbPressure").endsWith(QStringLiteral(" mbar")));
}

// Sets the bias over a link of the test's own before a window exists, so the window meets a module
// whose set point is not 0. A field that started at 0 instead would make the first press of Apply
// move the bias of a detector in use.
void LabWindowTest::setPointFieldStartsAtTheModulesSetPoint()
{
    LabUnit lab;
    START_LAB(lab.startUnit());
    {
        // The block ends this link before the window opens its own to the same port.
        UnitLink link(QHostAddress(QHostAddress::LocalHost), lab.port);
        link.open();
        QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), readingWaitMs);
        // The link takes amperes and the card shows microamperes: 7.25e-6 A must come back as 7.25
        // in the field.
        UnitReply *set = link.setCurrent(sspdAddress, 7.25e-6f);
        // Starts as a value that fails the comparison below, so only the outcome copied in the
        // slot can pass it.
        UnitOutcome outcome = UnitOutcome::NoAnswer;
        bool done = false;
        connect(set, &UnitReply::finished, this, [set, &outcome, &done] {
            outcome = set->outcome();
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, readingWaitMs);
        QCOMPARE(outcome, UnitOutcome::Answered);
    }
    LabWindow window(QHostAddress(QHostAddress::LocalHost), lab.port);
    window.show();
    window.start();
    QTRY_VERIFY_WITH_TIMEOUT(window.sspdCard(sspdAddress), readingWaitMs);
    SspdCard *card = window.sspdCard(sspdAddress);
    // The card may be there before its field can be used, so the value is compared only once the
    // field is enabled.
    QTRY_VERIFY_WITH_TIMEOUT(spin(card, "sbSetPoint")->isEnabled(), readingWaitMs);
    QCOMPARE(spin(card, "sbSetPoint")->value(), 7.25);
    // Apply without an edit leaves the bias where it is.
    QSignalSpy ended(card, &SspdCard::rampEnded);
    // The field still holds 7.25, so this asks for a ramp to where the bias already is. It must
    // end like any other ramp, with rampEnded, and leave the module at 7.25.
    card->findChild<QPushButton *>(QStringLiteral("pbApply"))->click();
    QVERIFY(ended.wait(procedureWaitMs));
    QCOMPARE(lab.moduleUa(), 7.25);
}

// Takes one window through losing its unit and getting it back. The pointers to the cards, the
// sweep window and its button are fetched once and used to the end, so the test also requires that
// the window keeps these objects over the loss and does not build new ones.
void LabWindowTest::staleWhenTheUnitIsGoneLiveWhenItIsBack()
{
    LabUnit lab;
    START_LAB(lab.start());
    QVERIFY(waitForCards(lab));
    SspdCard *card = lab.window->sspdCard(sspdAddress);
    TempCard *temp = lab.window->tempCard(tempAddress);
    // The unit is killed only after the card has been live, so that there is a last reading for
    // the stale text to name.
    QTRY_COMPARE_WITH_TIMEOUT(labelText(card, "lbAge"), QStringLiteral("live"), readingWaitMs);
    SweepWindow *sweep = lab.window->openSweep(sspdAddress);
    QVERIFY(sweep);
    auto *start = sweep->findChild<QPushButton *>(QStringLiteral("pbStart"));
    QVERIFY(start->isEnabled());

    // The window goes on retrying the port it was given, so the unit must come back on the same
    // one.
    const quint16 port = lab.port;
    lab.kill();
    QTRY_VERIFY_WITH_TIMEOUT(card->isStale() && temp->isStale(), readingWaitMs);
    QVERIFY2(labelText(card, "lbAge").startsWith(QStringLiteral("stale: last reading ")), qPrintable(labelText(card, "lbAge")));
    QVERIFY(!card->findChild<QLabel *>(QStringLiteral("lbCurrent"))->isEnabled());
    // A state that may be over keeps no colour; nor may the bias be moved,
    // by the card or by a sweep.
    QVERIFY(card->findChild<QLabel *>(QStringLiteral("lbState"))->styleSheet().isEmpty());
    QVERIFY(!card->findChild<QPushButton *>(QStringLiteral("pbApply"))->isEnabled());
    QVERIFY(!start->isEnabled());
    // Start is off, and the window says why before anyone presses it.
    QVERIFY2(sweep->statusText().contains(QStringLiteral("does not answer")), qPrintable(sweep->statusText()));
    // A disabled button stops clicks only, so start() is called directly: it has to refuse by
    // itself and leave the reason in the status text.
    QVERIFY(!sweep->start());
    QVERIFY(!sweep->isRunning());
    QVERIFY2(sweep->statusText().contains(QStringLiteral("does not answer")), qPrintable(sweep->statusText()));
    QTRY_VERIFY_WITH_TIMEOUT(lab.window->connectionText().contains(QStringLiteral("lost, retrying")), readingWaitMs);

    START_LAB(lab.startUnit(port));
    // Both cards have to be live again. The longer reconnectWaitMs covers the time until the next
    // attempt to connect as well as the first reading after it.
    QTRY_VERIFY_WITH_TIMEOUT(!card->isStale() && !temp->isStale(), reconnectWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(card, "lbAge"), QStringLiteral("live"), readingWaitMs);
    QVERIFY(card->findChild<QLabel *>(QStringLiteral("lbCurrent"))->isEnabled());
    QVERIFY(!card->findChild<QLabel *>(QStringLiteral("lbState"))->styleSheet().isEmpty());
    QVERIFY(card->findChild<QPushButton *>(QStringLiteral("pbApply"))->isEnabled());
    QVERIFY(start->isEnabled());
    QVERIFY2(!sweep->statusText().contains(QStringLiteral("does not answer")), qPrintable(sweep->statusText()));
    QVERIFY(lab.window->connectionText().startsWith(QStringLiteral("Connected to ")));
}

void LabWindowTest::rampKeepsToTheLimits_data()
{
    QTest::addColumn<double>("lowUa");
    QTest::addColumn<double>("highUa");
    QTest::addColumn<double>("targetUa");
    QTest::addColumn<bool>("moves");

    QTest::newRow("inside") << -5.0 << 15.0 << 10.0 << true;
    QTest::newRow("on the high limit") << -5.0 << 15.0 << 15.0 << true;
    QTest::newRow("above the high limit") << -5.0 << 15.0 << 15.5 << false;
    QTest::newRow("below the low limit") << -5.0 << 15.0 << -6.0 << false;
}

// Listens to the frames that reach the simulator, because the final bias alone would not show a
// step that went past a limit on the way. For a refused target the same list proves that nothing
// was sent at all.
void LabWindowTest::rampKeepsToTheLimits()
{
    QFETCH(double, lowUa);
    QFETCH(double, highUa);
    QFETCH(double, targetUa);
    QFETCH(bool, moves);

    LabUnit lab;
    START_LAB(lab.start());
    QVERIFY(waitForCards(lab));
    SspdCard *card = lab.window->sspdCard(sspdAddress);
    fastRamps(card);
    enter(spin(card, "sbLow"), lowUa);
    enter(spin(card, "sbHigh"), highUa);
    QVector<double> writtenUa;
    // Connected after the limits are entered and before Apply, so the list holds the writes of
    // this ramp and nothing earlier.
    connect(lab.simulator.get(), &zrSimulator::frameReceived, this, [&writtenUa](quint8 address, quint8 command, const QByteArray &data) {
        float amperes = 0.0f;
        // Only a frame with exactly the four bytes of a float is decoded, so the copy below cannot
        // read past the data.
        if (address == sspdAddress && command == setCurrentCode && data.size() == int(sizeof amperes)) {
            // Copied byte by byte, since the payload of a QByteArray need not be aligned for a
            // float.
            std::memcpy(&amperes, data.constData(), sizeof amperes);
            writtenUa << double(amperes) * 1e6;
        }
    });

    QSignalSpy messages(card, &SspdCard::statusMessage);
    auto *field = spin(card, "sbSetPoint");
    field->setValue(targetUa);
    card->findChild<QPushButton *>(QStringLiteral("pbApply"))->click();
    // Both an accepted and a refused target end in a message, so one wait serves both kinds of
    // row, and the first message is the one about this press.
    QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty(), readingWaitMs);
    const QString message = messages.first().first().toString();
    if (moves) {
        QCOMPARE(lab.moduleUa(), targetUa);
        QVERIFY(writtenUa.size() > 1); // in steps, not at once
        // Each step must lie within the limits and no further from zero than the target. The slack
        // of 1e-6 µA covers rounding, as the steps travel as float amperes: 10 µA may come back a
        // few 1e-7 µA off.
        for (const double ua : qAsConst(writtenUa))
            QVERIFY2(ua >= lowUa && ua <= highUa && std::abs(ua) <= std::abs(targetUa) + 1e-6, qPrintable(QString::number(ua)));
        QVERIFY2(message.contains(QStringLiteral("bias at")), qPrintable(message));
    } else {
        QVERIFY(writtenUa.isEmpty());
        QCOMPARE(lab.moduleUa(), 0.0);
        QVERIFY2(message.contains(QStringLiteral("refused")) && message.contains(QStringLiteral("outside the limits")),
                 qPrintable(message));
        // The field keeps what was typed, so the user sees what was refused.
        QCOMPARE(field->value(), targetUa);
    }
}

// Limits are stored under the module's identifier, not under its address or the card. The first
// window is destroyed before the second is made, so the limits can reach the new card only through
// the stored settings.
void LabWindowTest::limitsAreKeptPerModuleIdentifier()
{
    LabUnit lab;
    START_LAB(lab.start());
    QVERIFY(waitForCards(lab));
    SspdCard *card = lab.window->sspdCard(sspdAddress);
    enter(spin(card, "sbLow"), -2.0);
    enter(spin(card, "sbHigh"), 18.0);
    const QString udid = card->udidHex();
    lab.window.reset();

    // The same module seen again, after a restart of the program.
    lab.window = std::make_unique<LabWindow>(QHostAddress(QHostAddress::LocalHost), lab.port);
    lab.window->show();
    lab.window->start();
    QVERIFY(waitForCards(lab));
    // The old card went with its window, so the pointer is fetched again before it is used.
    card = lab.window->sspdCard(sspdAddress);
    QCOMPARE(card->udidHex(), udid);
    QCOMPARE(spin(card, "sbLow")->value(), -2.0);
    QCOMPARE(spin(card, "sbHigh")->value(), 18.0);

    // Limits the wrong way round are not kept.
    QSignalSpy messages(card, &SspdCard::statusMessage);
    // A low limit of 30 lies above the high limit of 18. The entry must give exactly one message
    // and leave the stored pair alone.
    enter(spin(card, "sbLow"), 30.0);
    QCOMPARE(messages.size(), 1);
    // Asks the store itself, so the check does not depend on what the field shows after the
    // refused entry.
    QCOMPARE(BiasSettingsStore::load(udid).limits.lowUa, -2.0);
}

// The expected status is worked out from the power-up word: a switch that goes on adds its bits,
// the amplifier, which is on at power-up, has its bit removed. Comparing the whole word shows that
// no other switch moved.
void LabWindowTest::switchReachesTheModule_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<quint32>("statusAfter");

    // Qt Test wants each cell to have the type of its column, so the words are kept as quint32
    // throughout. That is also why the bit is cast before it is inverted.
    const quint32 powerUp = SimSspdModule::powerUpStatus;
    QTest::newRow("short on") << "cbShort" << (powerUp | SimSspdModule::shortBit);
    QTest::newRow("amplifier off") << "cbAmplifier" << (powerUp & ~quint32(SimSspdModule::amplifierBit));
    // The comparator group goes in a whole status word: the other switches stay as they were.
    QTest::newRow("comparator on") << "cbComparator" << (powerUp | SimSspdModule::comparatorBits);
}

void LabWindowTest::switchReachesTheModule()
{
    QFETCH(QString, box);
    QFETCH(quint32, statusAfter);

    LabUnit lab;
    START_LAB(lab.start());
    SspdCard *card = readyCard(lab);
    QVERIFY(card);
    // The expected words are built on the power-up status, so the module has to be in it before
    // the click.
    QCOMPARE(lab.sim()->status(), SimSspdModule::powerUpStatus);
    auto *check = card->findChild<QCheckBox *>(box);
    // The amplifier's box starts checked and the other two do not, so the test asks for the
    // opposite of the start and not for a fixed state.
    const bool wasOn = check->isChecked();
    // Both spies are in place before the click, so that no signal from it is missed.
    QSignalSpy ended(card, &SspdCard::switchEnded);
    QSignalSpy messages(card, &SspdCard::statusMessage);
    check->click();
    QVERIFY(ended.wait(readingWaitMs));
    QCOMPARE(ended.first().first().toBool(), true);
    QCOMPARE(lab.sim()->status(), statusAfter);
    QCOMPARE(check->isChecked(), !wasOn);
    QVERIFY(check->isEnabled());
    QVERIFY(messages.isEmpty());
}

// First lets the module go silent and checks that the box returns to its old state with a message,
// then clears the fault and checks that the same box works again. In between, the module may be in
// either state, so the second half starts by reading which one it is.
void LabWindowTest::failedSwitchRevertsAndSaysWhy()
{
    LabUnit lab;
    START_LAB(lab.start());
    QVERIFY(waitForCards(lab));
    SspdCard *card = lab.window->sspdCard(sspdAddress);
    auto *shortBox = card->findChild<QCheckBox *>(QStringLiteral("cbShort"));
    QVERIFY(!shortBox->isChecked());

    SimFaults silent;
    silent.silent = true;
    lab.simulator->setFaults(sspdAddress, silent);
    QSignalSpy messages(card, &SspdCard::statusMessage);
    QSignalSpy ended(card, &SspdCard::switchEnded);
    shortBox->click();
    // No second command while the first is out.
    QVERIFY(card->isSwitching() && !shortBox->isEnabled());
    QVERIFY(ended.wait(3 * readingWaitMs));
    QCOMPARE(ended.first().first().toBool(), false);
    QVERIFY(!messages.isEmpty());
    QVERIFY2(messages.first().first().toString().contains(QStringLiteral("short not switched on")),
             qPrintable(messages.first().first().toString()));
    QVERIFY(!shortBox->isChecked());

    // Answered, the box shows what the module then reports. A silent module
    // may have taken the unanswered write even so: the box follows its
    // readings, not the click. Silent until stale, then back: "back" counts
    // only after it.
    QTRY_VERIFY_WITH_TIMEOUT(card->isStale(), 3 * readingWaitMs);
    lab.simulator->clearFaults();
    QTRY_VERIFY_WITH_TIMEOUT(!card->isStale(), 3 * readingWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(shortBox->isEnabled(), readingWaitMs);
    // Taken from the simulator and not from the box, as the box is what is being checked against
    // it.
    const bool wasOn = (lab.sim()->status() & SimSspdModule::shortBit) != 0;
    QTRY_COMPARE_WITH_TIMEOUT(shortBox->isChecked(), wasOn, readingWaitMs);
    if (wasOn) {
        // Back off first, so that the switch below goes on.
        ended.clear();
        shortBox->click();
        // The box has to end unchecked, or the next click would switch the short off instead of
        // on.
        QVERIFY(ended.wait(3 * readingWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(!shortBox->isChecked(), readingWaitMs);
    }
    // The spies still hold the failed switch, and first() below would return that one instead of
    // the new result.
    ended.clear();
    messages.clear();
    shortBox->click();
    QVERIFY(ended.wait(3 * readingWaitMs));
    QCOMPARE(ended.first().first().toBool(), true);
    QVERIFY((lab.sim()->status() & SimSspdModule::shortBit) != 0);
    // The read-back shows it, or, when that read went unanswered, the next reading.
    QTRY_VERIFY2_WITH_TIMEOUT(shortBox->isChecked(),
                              qPrintable(messages.isEmpty() ? QString() : messages.last().first().toString()),
                              readingWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(card, "lbState"), QStringLiteral("shorted"), readingWaitMs);
}

// Checks the file against the logger's own count of rows and against the column names that
// ModuleReading gives, so a change in the keys is followed here without an edit. The order is
// fixed: time stamp, SSPD columns, temperature columns.
void LabWindowTest::logHasARowPerRoundInTheLogFormat()
{
    LabUnit lab;
    START_LAB(lab.start());
    QVERIFY(waitForCards(lab));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    QString error;
    QVERIFY2(lab.window->startLogging(path, error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(lab.window->logger().rows() >= 4, readingWaitMs);
    QVERIFY(lab.window->findChild<QLabel *>(QStringLiteral("logLabel"))->text().contains(QStringLiteral("log.csv")));
    lab.window->stopLogging();
    const int rows = lab.window->logger().rows();
    // Longer than a polling round, so a log that was still running would have gained a row by the
    // next line.
    QTest::qWait(1200);
    QCOMPARE(lab.window->logger().rows(), rows);

    QStringList lines = logLines(path);
    // One header and one line per row: 4 rows make 5 lines.
    QCOMPARE(lines.size(), rows + 1);
    QStringList header{ModuleReading::logTimestampColumn()};
    for (const QString &key : ModuleReading::keys(ModuleKind::Sspd))
        header << ModuleReading::logColumn(sspdAddress, key);
    for (const QString &key : ModuleReading::keys(ModuleKind::Temperature))
        header << ModuleReading::logColumn(tempAddress, key);
    QCOMPARE(lines.first(), header.join(QLatin1Char(',')));
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList cells = lines.at(i).split(QLatin1Char(','));
        QCOMPARE(cells.size(), header.size());
        QVERIFY(QDateTime::fromString(cells.first(), Qt::ISODateWithMs).isValid());
        bool number = false;
        // The column after the time stamp is the SSPD module's first. An empty cell is no number,
        // so a row without a reading from that module fails here.
        cells.at(1).toDouble(&number);
        QVERIFY2(number, qPrintable(lines.at(i)));
    }
}

// Feeds the window three rounds by hand, with the commutator off, on but settling, and on and
// settled, then compares labels, history and log rows. refreshed() closes a round, and each one
// gives one row. The results are checked straight after the signals, so the slots have to run
// within the emit.
void LabWindowTest::logLeavesNoReadingEmpty()
{
    LabUnit lab;
    START_LAB(lab.start());
    QVERIFY(waitForCards(lab));
    // The rounds come from the test from here on.
    Poller &poller = lab.poller();
    poller.stop();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    QString error;
    QVERIFY2(lab.window->startLogging(path, error), qPrintable(error));
    TempCard *card = lab.window->tempCard(tempAddress);
    const History &history = lab.window->recorder().history();
    const QString temperatureKey = LabQuantities::historyKey(tempAddress, QStringLiteral("temperature_K"));
    // Rounds from before the poller was stopped may have left points, so only the change from this
    // count is compared.
    const int plotted = history.size(temperatureKey);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ZR7SDM0V1_Data_t sspd{};
    sspd.current = 5e-6f;
    ZR7TDM0V1_Data_t off{};
    ZR7TDM0V1_Data_t on{};
    on.temperature = 4.2f;
    on.pressure = 1e-3f;
    on.commutatorOn = 1;
    // A round with the commutator off (0 K, 0 mbar); one just after it was
    // switched on, while it settles; one once it has settled, where the
    // SSPD module did not answer.
    emit poller.sspdSampled(sspdAddress, now, sspd);
    emit poller.temperatureSampled(tempAddress, now, off);
    emit poller.refreshed();
    // The times are made up ahead of the clock, so nothing has to wait. The first reading with the
    // commutator on is stamped one poll after now, and the last one exactly settleMs after that,
    // the earliest moment at which it must count as settled.
    const qint64 pollMs = Poller::defaultIntervalMs;
    emit poller.temperatureSampled(tempAddress, now.addMSecs(pollMs), on);
    emit poller.refreshed();
    QCOMPARE(labelText(card, "lbTemperature"), QStringLiteral("—"));
    QVERIFY2(labelText(card, "lbCommutator").startsWith(QStringLiteral("on, settling")),
             qPrintable(labelText(card, "lbCommutator")));
    QCOMPARE(history.size(temperatureKey), plotted);
    emit poller.temperatureSampled(tempAddress, now.addMSecs(pollMs + CommutatorSettle::settleMs), on);
    emit poller.refreshed();
    QCOMPARE(labelText(card, "lbTemperature"), QStringLiteral("4.200 K"));
    // Of the three rounds only the settled one may add a point. The 0 K of the first and the 4.2 K
    // read while settling both stay out of the trend.
    QCOMPARE(history.size(temperatureKey), plotted + 1);
    lab.window->stopLogging();

    const QStringList lines = logLines(path);
    // The header and one line for each of the three rounds.
    QCOMPARE(lines.size(), 4);
    const int sspdWidth = ModuleReading::keys(ModuleKind::Sspd).size();
    const QStringList first = lines.at(1).split(QLatin1Char(','));
    const QStringList settling = lines.at(2).split(QLatin1Char(','));
    const QStringList last = lines.at(3).split(QLatin1Char(','));
    QVERIFY2(!first.at(1).isEmpty(), qPrintable(lines.at(1)));
    // No temperature or pressure; the commutator's cell says why, as zrctl
    // log's does, and the sensor voltages are what the module read.
    const QStringList temperatureKeys = ModuleReading::keys(ModuleKind::Temperature);
    for (int i = 0; i < temperatureKeys.size(); ++i) {
        const QString &key = temperatureKeys.at(i);
        // Column 0 is the time stamp and the SSPD cells follow it, so with five SSPD keys, for
        // example, the first temperature key would be in column 6.
        const int column = 1 + sspdWidth + i;
        const bool reading = key == QLatin1String("temperature_K") || key == QLatin1String("pressure_mbar");
        // Compares two booleans, so it checks both ways: temperature and pressure must be empty,
        // and every other cell of the module must not be.
        QVERIFY2(first.at(column).isEmpty() == reading, qPrintable(key + QLatin1String(": ") + lines.at(1)));
        QVERIFY2(settling.at(column).isEmpty() == reading, qPrintable(key + QLatin1String(": ") + lines.at(2)));
        if (key == QLatin1String("commutator")) {
            QCOMPARE(first.at(column), QStringLiteral("off"));
            QCOMPARE(settling.at(column), QStringLiteral("on"));
        }
    }
    // The SSPD module's last reading is not repeated.
    for (int i = 1; i <= sspdWidth; ++i)
        QVERIFY2(last.at(i).isEmpty(), qPrintable(lines.at(3)));
    QVERIFY2(!last.at(1 + sspdWidth).isEmpty(), qPrintable(lines.at(3)));
}

// Builds two stretches of readings with a pause between them and checks that the curve falls into
// two runs. The readings come in through the poller's signal under an address the unit does not
// have, so no real reading can fall into the pause.
void LabWindowTest::trendBreaksWhereTheModuleWasSilent()
{
    LabUnit lab;
    START_LAB(lab.start());
    QVERIFY(waitForCards(lab));
    Poller &poller = lab.poller();
    poller.stop();
    // A module of the test's own: 30 s of readings, 30 s of silence, 30 s more.
    constexpr quint8 silentAddress = 5;
    constexpr qint64 everyMs = 500;
    // Starts two minutes back, so that the last reading, 90 s later, still lies 30 s in the past.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-120);
    ZR7SDM0V1_Data_t record{};
    for (qint64 t = 0; t <= 90000; t += everyMs) {
        // Both ends of the pause are kept: readings at 30000 and 60000 ms exist, those at 30500 to
        // 59500 do not. Each stretch therefore has 61 readings.
        if (t > 30000 && t < 60000)
            continue;
        record.voltage = float(t) * 1e-6f;
        emit poller.sspdSampled(silentAddress, start.addMSecs(t), record);
    }
    TrendView *trends = lab.window->trendView();
    // The poller is stopped, so the curves are brought up to date here before they are looked at.
    trends->redraw();
    // Stays null if no curve has the title or if the item found is not a TrendCurve, and the check
    // after the loops catches both.
    TrendCurve *curve = nullptr;
    for (QwtPlot *plot : trends->findChildren<QwtPlot *>())
        for (QwtPlotItem *item : plot->itemList(QwtPlotItem::Rtti_PlotCurve))
            if (item->title().text() == QStringLiteral("m%1 voltage").arg(silentAddress))
                curve = dynamic_cast<TrendCurve *>(item);
    QVERIFY(curve);
    // Two lines, none across the silence.
    const auto runs = curve->segments();
    QCOMPARE(runs.size(), 2);
    QVERIFY(curve->sample(runs.at(0).second).x() <= double(start.addMSecs(30000).toMSecsSinceEpoch()));
    QVERIFY(curve->sample(runs.at(1).first).x() >= double(start.addMSecs(60000).toMSecsSinceEpoch()));
}

void LabWindowTest::biasChangedWhileAwayIsFlagged_data()
{
    QTest::addColumn<double>("biasUa");
    QTest::addColumn<bool>("flagged");

    QTest::newRow("5 uA, back at 0 after a restart") << 5.0 << true;
    QTest::newRow("0 uA, back at 0") << 0.0 << false;
}

// Restarts the unit under a running log. With 5 µA set before, the module comes back at 0 and the
// window must say so on the card, in the status bar and in the log. With 0 before and after there
// is nothing to tell, and the test ends early.
void LabWindowTest::biasChangedWhileAwayIsFlagged()
{
    QFETCH(double, biasUa);
    QFETCH(bool, flagged);

    LabUnit lab;
    START_LAB(lab.start());
    SspdCard *card = readyCard(lab);
    QVERIFY(card);
    fastRamps(card);
    if (biasUa != 0.0)
        QCOMPARE(rampAndWait(card, biasUa), BiasRamp::Result::Done);
    // The card must have read the bias before the unit goes, since that reading is what the one
    // after the restart is compared with.
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(card->currentUa() - biasUa) < 0.01, readingWaitMs);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    QString error;
    QVERIFY2(lab.window->startLogging(path, error), qPrintable(error));

    // The unit restarts: its modules come back at 0.
    const quint16 port = lab.port;
    lab.kill();
    // Without this wait the 0 µA row could pass the wait after the restart at once, on a card that
    // had not yet noticed the loss.
    QTRY_VERIFY_WITH_TIMEOUT(card->isStale(), readingWaitMs);
    START_LAB(lab.startUnit(port));
    QTRY_VERIFY_WITH_TIMEOUT(!card->isStale() && std::abs(card->currentUa()) < 0.01, reconnectWaitMs);
    QCOMPARE(!card->biasAlarm().isEmpty(), flagged);
    // The log says so between its rows, with the time.
    const auto toldInTheLog = [&lab, &path] {
        // Logging is stopped before the file is read, so its last lines are in it. The log does
        // not go on afterwards, so this is called once per row.
        lab.window->stopLogging();
        QStringList comments;
        logLines(path, &comments);
        return comments.filter(QStringLiteral("bias changed from 5 uA to 0 uA"));
    };
    if (!flagged) {
        QVERIFY(toldInTheLog().isEmpty());
        return;
    }
    QVERIFY2(card->biasAlarm().contains(QStringLiteral("from 5 uA to 0 uA")), qPrintable(card->biasAlarm()));
    QVERIFY2(labelText(card, "lbRamp").contains(QStringLiteral("changed from 5 uA")), qPrintable(labelText(card, "lbRamp")));
    QVERIFY2(lab.window->statusBar()->currentMessage().contains(QStringLiteral("bias changed")),
             qPrintable(lab.window->statusBar()->currentMessage()));
    const QStringList told = toldInTheLog();
    QCOMPARE(told.size(), 1);
    // The line reads "#", then the time, then the text. Cut at the spaces, part 0 is the "#" and
    // part 1 the time stamp.
    QVERIFY2(QDateTime::fromString(told.first().section(QLatin1Char(' '), 1, 1), Qt::ISODateWithMs).isValid(),
             qPrintable(told.first()));
    // A bias set anew answers it.
    QCOMPARE(rampAndWait(card, 1.0), BiasRamp::Result::Done);
    QVERIFY(card->biasAlarm().isEmpty());
}

// Compares the file with the points the view itself says it shows, so the test needs no knowledge
// of the values the simulator produced.
void LabWindowTest::trendCsvHoldsThePointsShown()
{
    LabUnit lab;
    START_LAB(lab.start());
    QVERIFY(waitForCards(lab));
    TrendView *trends = lab.window->trendView();
    const QString key = LabQuantities::historyKey(sspdAddress, QStringLiteral("voltage_mV"));
    QTRY_VERIFY_WITH_TIMEOUT(lab.window->recorder().history().size(key) >= 4, readingWaitMs);
    trends->setChosen({key});
    trends->setWindowMs(TrendView::windowsMs().first());
    // Paused before anything is counted: a reading arriving between shown() and the export would
    // otherwise make the two differ.
    trends->setPaused(true);
    QCOMPARE(trends->plotCount(), 1);
    const QVector<TrendExport::Series> shown = trends->shown();
    QCOMPARE(shown.size(), 1);
    QVERIFY(shown.first().points.size() >= 4);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trend.csv"));
    QString error;
    QVERIFY2(trends->exportCsv(path, error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), QStringLiteral("timestamp_utc,quantity,value"));
    // The header line is taken off: 4 points make 5 lines.
    QCOMPARE(lines.size() - 1, shown.first().points.size());
    const QStringList last = lines.last().split(QLatin1Char(','));
    QCOMPARE(last.at(1), key);
    // The last line has to match the last point to the millisecond, so the time stamp must be
    // written with its milliseconds.
    QCOMPARE(QDateTime::fromString(last.at(0), Qt::ISODateWithMs).toMSecsSinceEpoch(), shown.first().points.last().timeMs);
    QVERIFY(std::abs(last.at(2).toDouble() - shown.first().points.last().value) < 1e-9);

    // Both pictures go through the same call, and only the suffix of the file name differs.
    for (const char *suffix : {".png", ".svg"}) {
        const QString picture = dir.filePath(QStringLiteral("trend") + QLatin1String(suffix));
        QVERIFY2(trends->exportPicture(picture, error), qPrintable(error));
        QVERIFY(QFileInfo(picture).size() > 0);
    }
}

void LabWindowTest::keyboardRules()
{
    LabUnit lab;
    START_LAB(lab.start());
    QVERIFY(waitForCards(lab));
    // Focus moves only in an active window, and the Tab walk below reads the focus after each key.
    lab.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(lab.window.get()));

    // Escape never closes the main window.
    QTest::keyClick(lab.window.get(), Qt::Key_Escape);
    QTest::keyClick(lab.window->trendView(), Qt::Key_Escape);
    QVERIFY(lab.window->isVisible());

    // Enter in the set-point field ramps there.
    SspdCard *card = lab.window->sspdCard(sspdAddress);
    fastRamps(card);
    QDoubleSpinBox *field = spin(card, "sbSetPoint");
    field->setFocus();
    // With the old text selected the keys replace it. Otherwise "6.5" would be typed into the
    // number already there.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("6.5"));
    QSignalSpy ended(card, &SspdCard::rampEnded);
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(ended.wait(procedureWaitMs));
    QCOMPARE(lab.moduleUa(), 6.5);
    QVERIFY(lab.window->isVisible());

    // Tab goes through the card's controls in reading order, then on to the
    // next card and the trends.
    QStringList visited;
    QWidget *start = card->findChild<QCheckBox *>(QStringLiteral("cbShort"));
    start->setFocus();
    QWidget *w = start;
    // Ends when the focus is back at the first box or is lost. The limit of 40 keeps a Tab chain
    // that never returns there from running for ever.
    for (int i = 0; i < 40; ++i) {
        visited << w->objectName();
        QTest::keyClick(w, Qt::Key_Tab);
        w = QApplication::focusWidget();
        if (!w || w == start)
            break;
    }
    const QStringList cardOrder{QStringLiteral("cbShort"), QStringLiteral("cbAmplifier"), QStringLiteral("cbComparator"),
                                QStringLiteral("sbSetPoint"), QStringLiteral("pbApply"), QStringLiteral("pbRampZero"),
                                QStringLiteral("sbLow"), QStringLiteral("sbHigh"), QStringLiteral("sbRate"),
                                QStringLiteral("sbStep"), QStringLiteral("pbSweep")};
    QCOMPARE(visited.mid(0, cardOrder.size()), cardOrder); // Stop is disabled while no ramp runs
    const QStringList trendOrder{QStringLiteral("lwQuantities"), QStringLiteral("cbWindow"), QStringLiteral("pbPause"),
                                 QStringLiteral("pbAutoscale"), QStringLiteral("pbExportPng"),
                                 QStringLiteral("pbExportSvg"), QStringLiteral("pbExportCsv")};
    const int trendAt = visited.indexOf(trendOrder.first());
    // A list that was never reached gives -1, which fails here as well as one that comes before
    // the card's last control.
    QVERIFY2(trendAt >= cardOrder.size(), qPrintable(visited.join(QLatin1Char(' '))));
    QCOMPARE(visited.mid(trendAt, trendOrder.size()), trendOrder);
}

// Both rows latch the detector at 24 µA first. Reset at 12 µA brings it back, reset at 24 µA finds
// the bias still above the critical current.
void LabWindowTest::resetBringsALatchedDetectorBack_data()
{
    QTest::addColumn<double>("atUa");
    QTest::addColumn<bool>("superconducting");

    QTest::newRow("below the critical current") << 12.0 << true;
    QTest::newRow("above it: latches again") << 24.0 << false;
}

void LabWindowTest::resetBringsALatchedDetectorBack()
{
    QFETCH(double, atUa);
    QFETCH(bool, superconducting);

    LabUnit lab;
    START_LAB(lab.start());
    SspdCard *card = readyCard(lab);
    QVERIFY(card);
    fastRamps(card);
    auto *reset = card->findChild<QPushButton *>(QStringLiteral("pbReset"));
    QVERIFY(reset && !reset->isEnabled());
    QCOMPARE(rampAndWait(card, 24.0), BiasRamp::Result::Done);
    QTRY_VERIFY_WITH_TIMEOUT(card->isLatched(), readingWaitMs);
    // Lowering the bias does not end the latch: at 12 µA the detector is still normal, and that is
    // the state in which Reset has to work.
    QCOMPARE(rampAndWait(card, atUa), BiasRamp::Result::Done);
    QTRY_VERIFY_WITH_TIMEOUT(card->isLatched() && reset->isEnabled(), readingWaitMs);

    QSignalSpy ended(card, &SspdCard::resetEnded);
    reset->click();
    QVERIFY(ended.wait(readingWaitMs));
    // resetEnded carries whether the detector is superconducting afterwards, so a reset that ran
    // to its end but latched again reports false. Card and simulator have to agree with it.
    QCOMPARE(ended.first().first().toBool(), superconducting);
    QCOMPARE(card->isLatched(), !superconducting);
    QCOMPARE(lab.sim()->latched(), !superconducting);
    // The short is released either way.
    QVERIFY(!card->findChild<QCheckBox *>(QStringLiteral("cbShort"))->isChecked());
    // The reset must leave the bias where it was, in both rows.
    QCOMPARE(lab.moduleUa(), atUa);
}

// Goes through three windows. The first is given a layout, a choice of trends and sweep settings;
// the second, on the same unit, must show them again; the third meets another module at the same
// address and must not take over the first module's sweep.
void LabWindowTest::windowComesBackAsItWasLeft()
{
    LabUnit lab;
    START_LAB(lab.start());
    QVERIFY(waitForCards(lab));
    const QString udid = lab.window->sspdCard(sspdAddress)->udidHex();
    // In the list's order.
    const QStringList chosen{LabQuantities::historyKey(tempAddress, QStringLiteral("pressure_mbar")),
                             LabQuantities::historyKey(sspdAddress, QStringLiteral("current_uA"))};
    QTRY_VERIFY_WITH_TIMEOUT(lab.window->recorder().descriptions().contains(chosen.first()), readingWaitMs);
    const QSize size(1111, 777);
    lab.window->resize(size);
    lab.window->trendView()->setChosen(chosen);
    // The new window size reaches the splitter through events, so its total is read only after
    // they have run.
    QCoreApplication::processEvents();
    auto *splitter = lab.window->findChild<QSplitter *>(QStringLiteral("splitter"));
    const int total = splitter->sizes().at(0) + splitter->sizes().at(1);
    splitter->setSizes({total - 500, 500});
    QCoreApplication::processEvents();
    // Read back and not assumed to be the 500 asked for, because a splitter keeps to the minimum
    // sizes of its widgets.
    const QList<int> sizes = splitter->sizes();
    lab.window->trendView()->setWindowMs(TrendView::windowsMs().at(2));
    constexpr int logIntervalMs = 7500;
    lab.window->logIntervalBox()->setIntervalMs(logIntervalMs);
    SweepWindow *sweep = lab.window->openSweep(sspdAddress);
    QVERIFY(sweep);
    // Starts from the window's own settings and changes them field by field. A field added to the
    // settings needs a value here and a comparison below to be covered.
    BiasSweep::Settings mine = sweep->settings();
    mine.fromUa = -1.5;
    mine.toUa = 7.25;
    mine.stepUa = 0.25;
    mine.settleMs = 40;
    mine.samples = 3;
    mine.sampleIntervalMs = 50;
    mine.back = true;
    mine.onLatch = BiasSweep::LatchPolicy::Reset;
    sweep->setSettings(mine);
    // The window is closed as a user would close it, before it is destroyed, and close() must not
    // be refused.
    QVERIFY(lab.window->close());
    lab.window.reset();

    // The program started again, with the same settings folder.
    lab.window = std::make_unique<LabWindow>(QHostAddress(QHostAddress::LocalHost), lab.port);
    lab.window->show();
    lab.window->start();
    QVERIFY(waitForCards(lab));
    QCOMPARE(lab.window->size(), size);
    // The quantities come as they are read; the ones ticked then are ticked again, and only they.
    QTRY_VERIFY_WITH_TIMEOUT(lab.window->recorder().descriptions().contains(chosen.first()), readingWaitMs);
    // Compares the order too, which is why the list above was written in the order of the window's
    // list.
    QCOMPARE(lab.window->trendView()->chosen(), chosen);
    QCoreApplication::processEvents();
    splitter = lab.window->findChild<QSplitter *>(QStringLiteral("splitter"));
    QCOMPARE(splitter->sizes(), sizes);
    QCOMPARE(lab.window->trendView()->windowMs(), TrendView::windowsMs().at(2));
    QCOMPARE(lab.window->logIntervalBox()->intervalMs(), logIntervalMs);
    sweep = lab.window->openSweep(sspdAddress);
    QCOMPARE(sweep->moduleId(), udid);
    const BiasSweep::Settings back = sweep->settings();
    QCOMPARE(back.fromUa, mine.fromUa);
    QCOMPARE(back.toUa, mine.toUa);
    QCOMPARE(back.stepUa, mine.stepUa);
    QCOMPARE(back.settleMs, mine.settleMs);
    QCOMPARE(back.samples, mine.samples);
    QCOMPARE(back.sampleIntervalMs, mine.sampleIntervalMs);
    QCOMPARE(back.back, mine.back);
    QCOMPARE(back.onLatch, mine.onLatch);
    QVERIFY(lab.window->close());
    lab.window.reset();

    // Another module in the same slot: a unit of another make of the
    // simulator, whose module 3 has an identifier of its own.
    const quint16 port = lab.port;
    // The new simulator has to listen on the port of the old one, so the old one must have let go
    // of it first.
    lab.kill();
    lab.simulator = std::make_unique<zrSimulator>();
    lab.simulator->setSeed(8);
    QVERIFY(lab.simulator->addModule(sspdAddress, QStringLiteral("ZR7SDM0V1")));
    QVERIFY(lab.simulator->addModule(tempAddress, QStringLiteral("ZR7TDM0V1")));
    START_LAB(lab.simulator->listen(QHostAddress(QHostAddress::LocalHost), port));
    lab.window = std::make_unique<LabWindow>(QHostAddress(QHostAddress::LocalHost), port);
    lab.window->show();
    lab.window->start();
    QVERIFY(waitForCards(lab));
    // Confirms that the other seed did give another identifier. Without that the checks below
    // would say nothing about keeping modules apart.
    QVERIFY(lab.window->sspdCard(sspdAddress)->udidHex() != udid);
    sweep = lab.window->openSweep(sspdAddress);
    const BiasSweep::Settings fresh = sweep->settings();
    QVERIFY(fresh.stepUa != mine.stepUa);
    QVERIFY(fresh.fromUa != mine.fromUa);
    // The earlier sweep was set to Reset, so Stop shows that the default is in use.
    QCOMPARE(fresh.onLatch, BiasSweep::LatchPolicy::Stop);
}

// Checks what the log says about itself, the unit, the program, the interval, the modules and the
// start time, and then that its rows keep to the chosen interval.
void LabWindowTest::logSaysWhatItLogged()
{
    LabUnit lab;
    START_LAB(lab.start());
    QVERIFY(waitForCards(lab));
    constexpr int intervalMs = 1000;
    // The interval must be longer than a polling round, or a row per interval could not be told
    // from a row per round.
    QVERIFY(intervalMs > lab.poller().interval());
    lab.window->logIntervalBox()->setIntervalMs(intervalMs);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    QString error;
    const QDateTime before = QDateTime::currentDateTimeUtc();
    QVERIFY2(lab.window->startLogging(path, error), qPrintable(error));
    // The interval is not changed under a running log.
    QVERIFY(!lab.window->logIntervalBox()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(lab.window->logger().rows() >= 4, 4 * intervalMs + readingWaitMs);
    lab.window->stopLogging();
    QVERIFY(lab.window->logIntervalBox()->isEnabled());

    QStringList comments;
    const QStringList lines = logLines(path, &comments);
    const QString udid = lab.window->sspdCard(sspdAddress)->udidHex();
    // contains() on the list compares whole lines, so a line with anything more or less in it does
    // not count.
    for (const QString &expected :
         {QStringLiteral("# log of the unit at 127.0.0.1:%1").arg(lab.port),
          QStringLiteral("# program: %1").arg(LabOptions::versionText().trimmed()),
          QStringLiteral("# interval_ms: %1").arg(intervalMs), QStringLiteral("# module_3_type: ZR7SDM0V1"),
          QStringLiteral("# module_3_id: %1").arg(udid), QStringLiteral("# module_3_firmware: 1.0-sim"),
          QStringLiteral("# module_12_type: ZR7TDM0V1"), QStringLiteral("# module_12_firmware: 1.0-sim")})
        QVERIFY2(comments.contains(expected), qPrintable(expected + QLatin1String(" not in\n") + comments.join('\n')));
    QVERIFY(!comments.contains(QStringLiteral("# module_12_id: unknown")));
    const auto started = std::find_if(comments.cbegin(), comments.cend(),
                                      [](const QString &c) { return c.startsWith(QLatin1String("# started: ")); });
    QVERIFY(started != comments.cend());
    const QDateTime startedAt = QDateTime::fromString(started->mid(QStringLiteral("# started: ").size()), Qt::ISODateWithMs);
    // The start time must lie between the moment before startLogging() and now, with 1 ms of slack
    // at the lower end.
    QVERIFY2(startedAt >= before.addMSecs(-1) && startedAt <= QDateTime::currentDateTimeUtc(), qPrintable(*started));

    // A row per interval, not per polling round.
    QVERIFY(lines.first().startsWith(ModuleReading::logTimestampColumn()));
    for (int i = 2; i < lines.size(); ++i) {
        const QDateTime previous = QDateTime::fromString(lines.at(i - 1).section(QLatin1Char(','), 0, 0), Qt::ISODateWithMs);
        const QDateTime row = QDateTime::fromString(lines.at(i).section(QLatin1Char(','), 0, 0), Qt::ISODateWithMs);
        // Readings come once per polling round, so a row may fall up to one round short of the
        // full interval after the one before it.
        QVERIFY2(previous.msecsTo(row) >= intervalMs - lab.poller().interval(), qPrintable(lines.at(i)));
    }
}

// Makes the QApplication that the widgets need and runs the slots. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(LabWindowTest)
#include "tst_labwindow.moc"
