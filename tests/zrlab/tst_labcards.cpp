/*
 * Tests a card of the workbench at both its ends: what the module was sent and holds, and what the
 * card shows. Most tests open a window on a simulated unit, wait for a ready card, then work its
 * controls with clicks, keys and ramps while frameReceived reports every command that arrives. Two
 * others put a lone card on a fake source and emit the source's signals by hand. Watchers that
 * change the simulated module act on the read that follows a write, so a card that merely echoed
 * the request would fail. Limits and the reset choice live in the settings, which are isolated
 * before every test.
 */
#include "FakeSource.h"
#include "LabTestSupport.h"

#include "SimSspdModule.h"
#include "drivers/cZr7SdM0Driver.h"
#include "measure/Poller.h"
#include "measure/UnitLink.h"
#include "zrlab/BiasSettingsStore.h"
#include "zrlab/CardArea.h"
#include "zrlab/SspdCard.h"
#include "zrlab/TempCard.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QToolButton>
#include <QtTest>

#include <cmath>
#include <cstring>

using namespace labtest;

namespace {

// Two of these are matched against frames the card sent: the short and the comparator level
// written. setStatusCode is only handed to the simulator's answer(), to change the module's status
// without the card asking; cmpLevelCode, the read, marks the moment to change the level.
constexpr quint8 shortCode = 23;
constexpr quint8 setStatusCode = 22;
constexpr quint8 cmpLevelCode = 31;
constexpr quint8 setCmpLevelCode = 32;

// The value's memory as it lies, in the host's byte order and with no conversion, so T has to be a
// plain type such as quint32 or float.
template <class T>
QByteArray bytesOf(T value)
{
    return QByteArray(reinterpret_cast<const char *>(&value), int(sizeof value));
}

// The reverse of bytesOf. Data of any other length gives T's zero instead of a read past the end,
// so a malformed set point turns up as 0 in a list of steps.
template <class T>
T valueOf(const QByteArray &data)
{
    // Copied, not cast: the bytes of a QByteArray need not be aligned for T.
    T value{};
    if (data.size() == int(sizeof value))
        std::memcpy(&value, data.constData(), sizeof value);
    return value;
}

// Searches the card's whole subtree and gives null when no such label is there; most callers use
// the result unchecked, so a renamed label crashes the test rather than failing it.
QLabel *label(QWidget *card, const char *name)
{
    return card->findChild<QLabel *>(QLatin1String(name));
}

QCheckBox *box(QWidget *card, const QString &name)
{
    return card->findChild<QCheckBox *>(name);
}

// The card's switch boxes, in the order of SspdCard::Switch.
const QStringList switchBoxNames{QStringLiteral("cbShort"),  QStringLiteral("cbAmplifier"),
                                 QStringLiteral("cbComparator"), QStringLiteral("cbRfKey"),
                                 QStringLiteral("cbCmpLatch"), QStringLiteral("cbCounter"),
                                 QStringLiteral("cbModuleAutoReset")};

// A card on a fake source, its module read once: its controls are on.
struct FakeCard
{
    // Declared before the card built on it: members go in reverse order, so the card is destroyed
    // while its source still exists.
    FakeSource source;
    std::unique_ptr<SspdCard> card;

    // Everything the card may ask of the source is filled in before the card is made. The identity
    // is then announced before the first sample, and callers expect hasReading() at once, without
    // waiting.
    explicit FakeCard(const QVector<SspdCard::Switch> &lacking = {}, bool followsPace = true)
    {
        source.modules.insert(sspdAddress, ModuleKind::Sspd);
        LabSource::Identity id;
        id.udidHex = QStringLiteral("0a0b0c");
        id.description = QStringLiteral("fake SSPD driver");
        id.cmpLevel = 0.1;
        id.hasCmpLevel = true;
        source.identities.insert(sspdAddress, id);
        source.lacking = lacking;
        source.followsPace = followsPace;
        card = std::make_unique<SspdCard>(source, sspdAddress);
        emit source.identityRead(sspdAddress);
        emit source.sspdSampled(sspdAddress, QDateTime::currentDateTimeUtc(), source.record);
    }
};

// What the SSPD module at sspdAddress was sent, in order.
struct SentFrames
{
    // One command as the unit received it, its data still raw; biasAndShort() decodes it.
    struct Frame
    {
        quint8 command;
        QByteArray data;
    };
    QVector<Frame> frames;

    // Records from this call on, so a test calls it after the ramps that only prepare the scene.
    // The connection keeps this object's address: do not copy or move the recorder while frames
    // still come.
    void watch(zrSimulator &unit, QObject *context)
    {
        QObject::connect(&unit, &zrSimulator::frameReceived, context,
                         [this](quint8 address, quint8 command, const QByteArray &data) {
                             if (address == sspdAddress)
                                 frames.push_back({command, data});
                         });
    }
    // The short switched (1 on, 0 off) and the set points written, as "s1", "s0" and numbers in uA.
    QStringList biasAndShort() const
    {
        // Set points travel as a float in amperes. Times 1e8, rounded, over 100 gives uA to two
        // decimals and hides the float's error: 1.2e-5 becomes 1200, then "12". Other commands,
        // the periodic reads among them, are left out.
        QStringList steps;
        for (const Frame &f : frames) {
            // A short command without data becomes "s-1", which matches no expected step, instead
            // of reading past the end.
            if (f.command == shortCode)
                steps << QStringLiteral("s%1").arg(f.data.isEmpty() ? -1 : int(f.data.at(0)));
            else if (f.command == setCurrentCode)
                steps << QString::number(std::round(double(valueOf<float>(f.data)) * 1e8) / 100.0);
        }
        return steps;
    }
};

} // namespace

class LabCardsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and again before each data row, so no row sees
    // limits or choices stored by the one before.
    void init() { isolateSettings(); }

    void moduleSwitchShowsWhatTheModuleReadsBack_data();
    void moduleSwitchShowsWhatTheModuleReadsBack();
    void comparatorLevelShowsTheReadBack_data();
    void comparatorLevelShowsTheReadBack();
    void resetOnLatchShortsThenRampsBack_data();
    void resetOnLatchShortsThenRampsBack();
    void resetOnLatchIsOffUntilAskedAndRemembered();
    void defaultLimitsComeFromTheSettings_data();
    void defaultLimitsComeFromTheSettings();
    void newModuleCardStartsAtTheDefaultLimits();
    void longFaultWrapsAndGoesWhenTheModuleAnswers();
    void fourSspdCardsAndATemperatureCardFitTheScreen_data();
    void fourSspdCardsAndATemperatureCardFitTheScreen();
    void cardOffersOnlyWhatItsSourceHas_data();
    void cardOffersOnlyWhatItsSourceHas();
    void switchFailureShowsTheSourcesReason();
};

// Each row names a box, the command its click must send and the status bit that command must
// change.
void LabCardsTest::moduleSwitchShowsWhatTheModuleReadsBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint8>("code");
    QTest::addColumn<quint32>("bit");
    // The module keeps its old state (read back after the write's answer).
    QTest::addColumn<bool>("refuses");

    QTest::newRow("RF key on") << "cbRfKey" << quint8(25) << quint32(SimSspdModule::rfKeyBit) << false;
    QTest::newRow("comparator latch on") << "cbCmpLatch" << quint8(26) << quint32(SimSspdModule::cmpLatchBit) << false;
    QTest::newRow("counter off") << "cbCounter" << quint8(27) << quint32(SimSspdModule::counterBit) << false;
    QTest::newRow("module auto reset on") << "cbModuleAutoReset" << quint8(28) << quint32(SimSspdModule::autoResetBit)
                                          << false;
    // The refused row uses the RF key because the test looks for that name in the card's message.
    QTest::newRow("RF key, refused by the module") << "cbRfKey" << quint8(25) << quint32(SimSspdModule::rfKeyBit) << true;
}

// Follows one click through write, read-back and display. The wanted state is not fixed by the
// row: it is the opposite of what the simulator's status holds at the start.
void LabCardsTest::moduleSwitchShowsWhatTheModuleReadsBack()
{
    QFETCH(QString, name);
    QFETCH(quint8, code);
    QFETCH(quint32, bit);
    QFETCH(bool, refuses);

    LabUnit lab;
    START_LAB(lab.start());
    SspdCard *card = readyCard(lab);
    QVERIFY(card);
    QCheckBox *check = box(card, name);
    QVERIFY(check && !check->isVisible());
    // The switch boxes are hidden until the card's further part is opened, and a click on them is
    // meant to be a user's.
    card->findChild<QToolButton *>(QStringLiteral("tbMore"))->click();
    QVERIFY(check->isVisible());
    const quint32 before = lab.sim()->status();
    const bool wasOn = (before & bit) != 0;
    QCOMPARE(check->isChecked(), wasOn);

    // Set by the switch's own command. Without it the periodic data reads that come before the
    // click would already trigger the refusal below.
    bool written = false;
    QByteArray writtenData;
    connect(lab.simulator.get(), &zrSimulator::frameReceived, this,
            [&](quint8 address, quint8 command, const QByteArray &data) {
                if (address != sspdAddress)
                    return;
                if (command == code) {
                    written = true;
                    writtenData = data;
                } else if (written && refuses && command == cZr7SdM0Driver::codeData) {
                    // Before the read after the write is answered: the module put it back.
                    lab.sim()->answer(setStatusCode, bytesOf<quint32>(before));
                }
            });
    // Both spies are in place before the click, so neither an early end nor an early message is
    // missed.
    QSignalSpy ended(card, &SspdCard::switchEnded);
    QSignalSpy messages(card, &SspdCard::statusMessage);
    check->click();
    // Nothing is shown before the module has said so.
    QCOMPARE(check->isChecked(), wasOn);
    QVERIFY(ended.wait(readingWaitMs));
    QVERIFY(written);
    // The command carries a single byte, 1 for on and 0 for off, and it asks for the new state
    // even when the module is going to refuse.
    QCOMPARE(writtenData, QByteArray(1, wasOn ? '\0' : '\1'));
    const bool nowOn = (lab.sim()->status() & bit) != 0;
    QCOMPARE(nowOn, refuses ? wasOn : !wasOn);
    QCOMPARE(check->isChecked(), nowOn);
    // Only the switch clicked changed.
    QCOMPARE(lab.sim()->status() & ~bit, before & ~bit);
    // A message appears exactly when the read-back differs from what was asked; a switch that
    // worked stays quiet.
    QCOMPARE(!messages.isEmpty(), refuses);
    if (refuses)
        QVERIFY2(label(card, "lbRamp")->text().contains(QStringLiteral("reports the RF key")),
                 qPrintable(label(card, "lbRamp")->text()));
}

void LabCardsTest::comparatorLevelShowsTheReadBack_data()
{
    QTest::addColumn<double>("typed");
    // What the module holds after the write; NaN: what was typed.
    QTest::addColumn<double>("moduleTakes");

    QTest::newRow("taken") << 1.25 << qQNaN();
    QTest::newRow("the module clips it") << 2.0 << 1.5;
}

// Types a level as a user does and lets the simulated module keep it or replace it. The levels in
// the rows are exact in a float, so the way to the module and back changes no digit and they can
// be compared as doubles.
void LabCardsTest::comparatorLevelShowsTheReadBack()
{
    QFETCH(double, typed);
    QFETCH(double, moduleTakes);

    LabUnit lab;
    START_LAB(lab.start());
    SspdCard *card = readyCard(lab);
    QVERIFY(card);
    card->findChild<QToolButton *>(QStringLiteral("tbMore"))->click();
    QDoubleSpinBox *field = spin(card, "sbCmpLevel");
    // The power-up level of the simulated module.
    QTRY_VERIFY_WITH_TIMEOUT(field->isEnabled(), readingWaitMs);
    QCOMPARE(field->value(), 0.5);

    QVector<float> written;
    connect(lab.simulator.get(), &zrSimulator::frameReceived, this,
            [&](quint8 address, quint8 command, const QByteArray &data) {
                // The clipped value is put in place when the level is read after the write, just
                // before the answer goes out. With 2.0 typed, the module is sent 2.0 and reports
                // 1.5.
                if (address != sspdAddress)
                    return;
                if (command == setCmpLevelCode)
                    written << valueOf<float>(data);
                else if (command == cmpLevelCode && !written.isEmpty() && !std::isnan(moduleTakes))
                    lab.sim()->answer(setCmpLevelCode, bytesOf(float(moduleTakes)));
            });
    QSignalSpy ended(card, &SspdCard::switchEnded);
    // Selecting all makes the keys replace the old 0.5 instead of adding to it; Return is what
    // commits the value.
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QString::number(typed));
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(ended.wait(readingWaitMs));
    // One write in all: the keys typed on the way to the final number must send nothing.
    QCOMPARE(written, QVector<float>{float(typed)});
    const double expected = std::isnan(moduleTakes) ? typed : moduleTakes;
    QCOMPARE(field->value(), expected);
    QCOMPARE(card->comparatorLevel(), expected);
    QCOMPARE(label(card, "lbRamp")->text().contains(QStringLiteral("reports the comparator level")),
             !std::isnan(moduleTakes));
}

// The simulated detector latches at 20 uA, so one row leaves the bias below that and the other
// above it.
void LabCardsTest::resetOnLatchShortsThenRampsBack_data()
{
    QTest::addColumn<double>("latchedAtUa");
    QTest::addColumn<bool>("superconducting");

    QTest::newRow("below the critical current: back at the bias") << 12.0 << true;
    QTest::newRow("above it: latches on every way back, the short stays") << 24.0 << false;
}

// Latches the detector first and only then ticks the reset, which must act on a latch that is
// already there. The proof is the exact order of short switchings and set points the module was
// sent.
void LabCardsTest::resetOnLatchShortsThenRampsBack()
{
    QFETCH(double, latchedAtUa);
    QFETCH(bool, superconducting);

    LabUnit lab;
    START_LAB(lab.start());
    SspdCard *card = readyCard(lab);
    QVERIFY(card);
    // Wide steps keep the expected lists short, and both biases, 12 and 24, are whole multiples of
    // them.
    constexpr double stepUa = 4.0;
    setRamps(card, fastRateUaPerS, stepUa);
    // Latched above the critical current, then down to where it stays latched.
    QCOMPARE(rampAndWait(card, 24.0), BiasRamp::Result::Done);
    QCOMPARE(rampAndWait(card, latchedAtUa), BiasRamp::Result::Done);
    QTRY_VERIFY_WITH_TIMEOUT(card->isLatched(), readingWaitMs);

    // Watching starts here, so the set points of the two ramps above are not in the list.
    SentFrames sent;
    sent.watch(*lab.simulator, this);
    QSignalSpy ended(card, &SspdCard::autoResetEnded);
    QCheckBox *resetOnLatch = box(card, QStringLiteral("cbResetOnLatch"));
    QVERIFY(resetOnLatch->isEnabled() && !resetOnLatch->isChecked());
    resetOnLatch->click();
    QVERIFY(ended.wait(procedureWaitMs));
    QCOMPARE(ended.first().first().toBool(), superconducting);

    // Short, down to 0 under it in the card's steps, released, then back the same way.
    const auto numbers = [](std::initializer_list<int> ua) {
        QStringList texts;
        for (const int u : ua)
            texts << QString::number(u);
        return texts;
    };
    const QStringList steps = sent.biasAndShort();
    if (superconducting) {
        // From 12 uA in steps of 4: short on, 8, 4, 0, short off, then 4, 8, 12.
        QCOMPARE(steps, QStringList{"s1"} + numbers({8, 4, 0}) + QStringList{"s0"} + numbers({4, 8, 12}));
        QVERIFY(!card->isLatched() && !lab.sim()->latched());
        QCOMPARE(lab.moduleUa(), latchedAtUa);
        QCOMPARE(spin(card, "sbSetPoint")->value(), latchedAtUa);
    } else {
        // Each try: short, down to 0, released, up until the detector latches
        // again (at the critical current, 20 uA); after the last the short stays on.
        QStringList expected;
        // Where the way down starts. The first try leaves from 24 and sends 20, 16, 12, 8, 4, 0;
        // the way up then stops at 20, where the detector latches, so each later try starts with
        // 16.
        double fromUa = latchedAtUa;
        for (int i = 0; i < SspdCard::autoResetAttempts; ++i) {
            expected << QStringLiteral("s1");
            // The bound lies between 0 and the next step, -4, so 0 itself is still listed.
            for (double ua = fromUa - stepUa; ua > -0.5; ua -= stepUa)
                expected << QString::number(ua);
            expected << QStringLiteral("s0") << numbers({4, 8, 12, 16, 20});
            fromUa = 20.0;
        }
        // Compared as one string, so that a failure prints both sequences whole instead of the
        // first differing entry.
        QCOMPARE(steps.join(QLatin1Char(' ')), (expected + QStringList{QStringLiteral("s1")}).join(QLatin1Char(' ')));
        QVERIFY((lab.sim()->status() & SimSspdModule::shortBit) != 0);
        QVERIFY2(label(card, "lbRamp")->text().contains(QStringLiteral("gave up")), qPrintable(label(card, "lbRamp")->text()));
    }
    QVERIFY2(label(card, "lbRamp")->text().startsWith(QStringLiteral("auto reset")), qPrintable(label(card, "lbRamp")->text()));
    // The end signal has to mean the end: no switch or ramp may still be under way after it.
    QVERIFY(!card->isSwitching() && !card->isRamping());
}

// Shows that a latch alone starts nothing, then that ticking the box does, then that a new window
// on the same unit finds the choice again.
void LabCardsTest::resetOnLatchIsOffUntilAskedAndRemembered()
{
    LabUnit lab;
    START_LAB(lab.start());
    SspdCard *card = readyCard(lab);
    QVERIFY(card);
    fastRamps(card);
    QVERIFY(!card->resetsOnLatch());
    SentFrames sent;
    sent.watch(*lab.simulator, this);
    QCOMPARE(rampAndWait(card, 24.0), BiasRamp::Result::Done);
    QTRY_VERIFY_WITH_TIMEOUT(card->isLatched(), readingWaitMs);
    // Several readings of the latched detector: nothing is done about it.
    QTest::qWait(3 * Poller::defaultIntervalMs);
    QVERIFY(lab.sim()->latched());
    QVERIFY(!sent.biasAndShort().contains(QStringLiteral("s1")));

    // Asked for on this module, it stays asked for when the workbench starts again.
    box(card, QStringLiteral("cbResetOnLatch"))->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(!lab.sim()->latched() && !card->isAutoResetting(), procedureWaitMs);
    // The old window goes before the new one is made; a plain assignment would build the second
    // while the first still lived. The card pointer dies with the window and is fetched again
    // below.
    lab.window.reset();
    lab.window = std::make_unique<LabWindow>(QHostAddress(QHostAddress::LocalHost), lab.port);
    lab.window->show();
    lab.window->start();
    card = readyCard(lab);
    QVERIFY(card);
    QVERIFY(card->resetsOnLatch());
}

// An invalid QVariant means the key is not written at all. The last two columns are the limits
// load() must give.
void LabCardsTest::defaultLimitsComeFromTheSettings_data()
{
    QTest::addColumn<QVariant>("defaultLow");
    QTest::addColumn<QVariant>("defaultHigh");
    QTest::addColumn<QVariant>("moduleLow");
    QTest::addColumn<QVariant>("moduleHigh");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");

    const QVariant none;
    QTest::newRow("nothing set: 0 to 30 uA") << none << none << none << none << 0.0 << 30.0;
    QTest::newRow("defaults set") << QVariant(-5.0) << QVariant(12.5) << none << none << -5.0 << 12.5;
    QTest::newRow("only the high default") << none << QVariant(18.0) << none << none << 0.0 << 18.0;
    // Limits count as a pair: when one is unusable or they are the wrong way round, neither is
    // kept. Here 20 and 10 both give way to 0 and 30; in the next row 150 takes the good 0 with
    // it, and the result is again 0 to 30.
    QTest::newRow("defaults the wrong way round") << QVariant(20.0) << QVariant(10.0) << none << none << 0.0 << 30.0;
    QTest::newRow("a default beyond the module") << QVariant(0.0) << QVariant(150.0) << none << none << 0.0 << 30.0;
    QTest::newRow("a word for a default") << QVariant("ten") << QVariant(20.0) << none << none << 0.0 << 30.0;
    QTest::newRow("the module's own limits win") << QVariant(-5.0) << QVariant(12.5) << QVariant(1.0) << QVariant(8.0)
                                                 << 1.0 << 8.0;
    // Three levels in turn: the module's pair, the default pair, then 0 to 30. Here 9 to 2 is
    // refused and -5 to 12.5 steps in; the row after it fails at both levels.
    QTest::newRow("bad module limits: the defaults set") << QVariant(-5.0) << QVariant(12.5) << QVariant(9.0)
                                                         << QVariant(2.0) << -5.0 << 12.5;
    QTest::newRow("bad module limits, bad defaults") << QVariant(9.0) << QVariant("x") << QVariant(-200.0)
                                                     << QVariant(2.0) << 0.0 << 30.0;
}

void LabCardsTest::defaultLimitsComeFromTheSettings()
{
    QFETCH(QVariant, defaultLow);
    QFETCH(QVariant, defaultHigh);
    QFETCH(QVariant, moduleLow);
    QFETCH(QVariant, moduleHigh);
    QFETCH(double, low);
    QFETCH(double, high);

    const QString udid = QStringLiteral("00112233445566778899aabbccddeeff");
    {
        // As a text editor leaves the file.
        QSettings settings;
        // Every value is stored as text, numbers too, so load() has to convert "12.5" itself and
        // to cope with "ten".
        const auto put = [&settings](const QString &key, const QVariant &value) {
            if (value.isValid())
                settings.setValue(key, value.toString());
        };
        put(QStringLiteral("defaultLimits/lowUa"), defaultLow);
        put(QStringLiteral("defaultLimits/highUa"), defaultHigh);
        put(QStringLiteral("modules/%1/lowUa").arg(udid), moduleLow);
        put(QStringLiteral("modules/%1/highUa").arg(udid), moduleHigh);
    }
    const RampPlan::Limits limits = BiasSettingsStore::load(udid).limits;
    QCOMPARE(limits.lowUa, low);
    QCOMPARE(limits.highUa, high);
}

// The defaults must be in the settings before the window starts, since the card takes them up when
// it first meets the module.
void LabCardsTest::newModuleCardStartsAtTheDefaultLimits()
{
    {
        QSettings settings;
        settings.setValue(QStringLiteral("defaultLimits/lowUa"), 2.0);
        settings.setValue(QStringLiteral("defaultLimits/highUa"), 14.0);
    }
    LabUnit lab;
    START_LAB(lab.start());
    SspdCard *card = readyCard(lab);
    QVERIFY(card);
    QCOMPARE(spin(card, "sbLow")->value(), 2.0);
    QCOMPARE(spin(card, "sbHigh")->value(), 14.0);
    fastRamps(card);
    // 16 uA lies within the usual 0 to 30 but above the 14 set here, so a refusal shows that the
    // ramp heeds the limits and not just the fields; the module must still be at 0.
    QCOMPARE(rampAndWait(card, 16.0), BiasRamp::Result::Refused);
    QCOMPARE(lab.moduleUa(), 0.0);
}

// Makes a module fall silent under a switch command and follows the card through it: the long
// message, the stale state with its controls off, and the return.
void LabCardsTest::longFaultWrapsAndGoesWhenTheModuleAnswers()
{
    LabUnit lab;
    START_LAB(lab.start());
    // Narrow enough that the message below is longer than a line of the card.
    lab.window->resize(1440, 940);
    SspdCard *card = readyCard(lab);
    QVERIFY(card);
    // The temperature card beside it shares the row's width: its readings
    // shown, as they stay, not the narrower dashes of its first second.
    QTRY_VERIFY_WITH_TIMEOUT(label(lab.window->tempCard(tempAddress), "lbTemperature")->text().endsWith(QStringLiteral(" K")),
                             readingWaitMs);
    card->findChild<QToolButton *>(QStringLiteral("tbMore"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(spin(card, "sbCmpLevel")->isEnabled(), readingWaitMs);
    QApplication::processEvents();
    // Taken while the message is still empty, as the measure for the check that a long one does
    // not widen the card.
    const int minimumWidth = card->minimumSizeHint().width();
    QLabel *message = label(card, "lbRamp");

    // The module stays on the unit but answers nothing, so the command fails only after the card
    // has waited for it; hence the longer wait for the end below.
    SimFaults silent;
    silent.silent = true;
    lab.simulator->setFaults(sspdAddress, silent);
    QSignalSpy ended(card, &SspdCard::switchEnded);
    box(card, QStringLiteral("cbCounter"))->click();
    QVERIFY(ended.wait(3 * readingWaitMs));
    QCOMPARE(ended.first().first().toBool(), false);
    QVERIFY2(message->text().contains(QStringLiteral("counter not switched off")), qPrintable(message->text()));
    QApplication::processEvents();
    // Longer than a line of the card: it wraps, and asks the card for no more width.
    QVERIFY(message->fontMetrics().horizontalAdvance(message->text()) > message->width());
    // The text being wider than the label is not enough: the label must also have grown to at
    // least two lines, or the message would be cut.
    QVERIFY(message->height() >= 2 * message->fontMetrics().lineSpacing());
    QVERIFY(card->minimumSizeHint().width() <= minimumWidth);
    QVERIFY(!lab.window->findChild<CardArea *>()->horizontalScrollBar()->isVisible());

    // While the module is away nothing on the card may be sent to it.
    QTRY_VERIFY_WITH_TIMEOUT(card->isStale(), readingWaitMs);
    // Goes through all check boxes and buttons rather than a list of names, so a control added
    // later is covered too. The reset choice and the sweep button are left out of the rule, as is
    // any spin box but the comparator level.
    for (QWidget *control : card->findChildren<QWidget *>()) {
        const bool module = qobject_cast<QCheckBox *>(control) || qobject_cast<QPushButton *>(control)
                            || control->objectName() == QLatin1String("sbCmpLevel");
        if (module && control->objectName() != QLatin1String("cbResetOnLatch")
            && control->objectName() != QLatin1String("pbSweep"))
            QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    }

    lab.simulator->clearFaults();
    QTRY_VERIFY_WITH_TIMEOUT(!card->isStale(), 3 * readingWaitMs);
    // The fault's message must go by itself once the module answers, with no click by the user.
    QVERIFY2(message->text().isEmpty(), qPrintable(message->text()));
    QTRY_VERIFY_WITH_TIMEOUT(box(card, QStringLiteral("cbCounter"))->isEnabled(), readingWaitMs);
}

void LabCardsTest::fourSspdCardsAndATemperatureCardFitTheScreen_data()
{
    // The window's size on a 1600 x 1000 screen; none for its own.
    QTest::addColumn<QSize>("size");

    // Less a title bar and a panel.
    QTest::newRow("maximised") << QSize(1600, 940);
    // At the first start, with nothing remembered.
    QTest::newRow("first size") << QSize();
}

// Builds its own unit and window instead of a LabUnit, because it needs four SSPD modules. Scroll
// bars and card positions together decide whether everything fits.
void LabCardsTest::fourSspdCardsAndATemperatureCardFitTheScreen()
{
    QFETCH(QSize, size);

    // The X11 default; the offscreen platform's own is larger than any desktop's.
    QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
    zrSimulator unit;
    const QVector<quint8> sspds{3, 4, 5, 6};
    for (const quint8 address : sspds)
        QVERIFY(unit.addModule(address, QStringLiteral("ZR7SDM0V1")));
    QVERIFY(unit.addModule(tempAddress, QStringLiteral("ZR7TDM0V1")));
    START_LAB(unit.listen(QHostAddress(QHostAddress::LocalHost), 0));
    LabWindow window(QHostAddress(QHostAddress::LocalHost), unit.serverPort());
    if (size.isValid())
        window.resize(size);
    // Also guards the row without a size, where the window chooses its own and must not exceed the
    // screen either.
    QVERIFY2(window.width() <= 1600 && window.height() <= 940,
             qPrintable(QStringLiteral("%1x%2").arg(window.width()).arg(window.height())));
    window.show();
    window.start();
    // Cards appear as the modules are found, and their sizes count only once readings are shown,
    // so both are waited for before the layout is judged.
    QTRY_VERIFY_WITH_TIMEOUT(window.sspdCard(6) && window.tempCard(tempAddress), readingWaitMs);
    for (const quint8 address : sspds)
        QTRY_VERIFY_WITH_TIMEOUT(window.sspdCard(address)->hasReading(), readingWaitMs);
    QApplication::processEvents();

    auto *area = window.findChild<CardArea *>();
    QVERIFY(area);
    const QSize card = window.sspdCard(3)->minimumSizeHint();
    // Put together before the check, so a failure tells how much room there was and how much a
    // card needs.
    const QString sizes = QStringLiteral("viewport %1x%2, an SSPD card at least %3x%4")
                              .arg(area->viewport()->width())
                              .arg(area->viewport()->height())
                              .arg(card.width())
                              .arg(card.height());
    QVERIFY2(!area->horizontalScrollBar()->isVisible() && !area->verticalScrollBar()->isVisible(), qPrintable(sizes));
    // Hidden scroll bars alone would not show a card lying partly outside the viewport, so each
    // card's rectangle is checked against it.
    for (const quint8 address : sspds)
        QVERIFY(area->viewport()->rect().contains(window.sspdCard(address)->geometry()));
    QVERIFY(area->viewport()->rect().contains(window.tempCard(tempAddress)->geometry()));
    QApplication::setFont(QFont());
}

void LabCardsTest::cardOffersOnlyWhatItsSourceHas_data()
{
    QTest::addColumn<QVector<SspdCard::Switch>>("lacking");
    QTest::addColumn<bool>("followsPace");

    QTest::newRow("every switch, the card's pace") << QVector<SspdCard::Switch>{} << true;
    QTest::newRow("no RF key, the server's pace") << QVector<SspdCard::Switch>{SspdCard::Switch::RfKey} << false;
    QTest::newRow("no latch and no module auto reset")
        << QVector<SspdCard::Switch>{SspdCard::Switch::CmpLatch, SspdCard::Switch::ModuleAutoReset} << true;
}

// Checks the controls after the first reading and again after another reading and a finished
// command, the moments when a card enables its controls anew.
void LabCardsTest::cardOffersOnlyWhatItsSourceHas()
{
    QFETCH(QVector<SspdCard::Switch>, lacking);
    QFETCH(bool, followsPace);
    FakeCard fake(lacking, followsPace);
    SspdCard *card = fake.card.get();
    QVERIFY(card->hasReading());

    for (int i = 0; i < switchBoxNames.size(); ++i) {
        // The index is the switch's number, so the list of box names must keep the order of the
        // enumeration.
        const auto which = SspdCard::Switch(i);
        QCheckBox *b = box(card, switchBoxNames.at(i));
        QVERIFY(b);
        const bool has = !lacking.contains(which);
        QVERIFY2(b->isEnabled() == has, qPrintable(switchBoxNames.at(i)));
        if (!has)
            QCOMPARE(b->toolTip(), fake.source.lackingWhy);
    }
    // Settings loaded with the identity leave the boxes as the pace says.
    for (const char *name : {"sbRate", "sbStep"}) {
        QCOMPARE(spin(card, name)->isEnabled(), followsPace);
        if (!followsPace)
            QCOMPARE(spin(card, name)->toolTip(), QStringLiteral("ramps go at the server's own rate and step"));
    }
    // A reading, a command's end: a lacking switch stays off all the same.
    emit fake.source.sspdSampled(sspdAddress, QDateTime::currentDateTimeUtc(), fake.source.record);
    // The amplifier is lacking in none of the rows, so its box can be clicked in each. The spy is
    // made after the click, which counts on the fake source ending the command later, from the
    // event loop.
    box(card, QStringLiteral("cbAmplifier"))->click();
    QSignalSpy ended(card, &SspdCard::switchEnded);
    QVERIFY(ended.wait(readingWaitMs));
    for (const SspdCard::Switch which : lacking)
        QVERIFY(!box(card, switchBoxNames.at(int(which)))->isEnabled());
}

// Has the source fail one command and checks that its reason reaches the user word for word,
// inside the card's own sentence.
void LabCardsTest::switchFailureShowsTheSourcesReason()
{
    FakeCard fake;
    SspdCard *card = fake.card.get();
    fake.source.commandFailure = QStringLiteral("refused by the server: not allowed in state FAULT");
    QSignalSpy ended(card, &SspdCard::switchEnded);
    box(card, QStringLiteral("cbRfKey"))->click();
    QVERIFY(ended.wait(readingWaitMs));
    QCOMPARE(ended.first().first().toBool(), false);
    // One call, for the right switch and the right direction: a failed command is not tried again.
    QCOMPARE(fake.source.switchCalls.size(), 1);
    QCOMPARE(fake.source.switchCalls.first().which, SspdCard::Switch::RfKey);
    QVERIFY(fake.source.switchCalls.first().on);
    // The box still shows what the module reported, and the line says why.
    QVERIFY(!box(card, QStringLiteral("cbRfKey"))->isChecked());
    QCOMPARE(label(card, "lbRamp")->text(),
             QStringLiteral("RF key not switched on: refused by the server: not allowed in state FAULT; the switches "
                            "show what the module reported last"));
}

// Makes the QApplication that widgets need and runs the private slots. The moc file is included
// below because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(LabCardsTest)
#include "tst_labcards.moc"
