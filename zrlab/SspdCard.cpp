/*
 * Shows one module's readings and turns clicks into switch writes, level writes, bias ramps and
 * detector resets. Requests are asynchronous: a method sends one and returns, and the next method
 * of the chain runs when the reply finishes, with `switching` set meanwhile. Samples come in
 * through sampled(), which refreshes the display and may start the automatic reset, a chain of
 * shorting, ramping down, releasing and ramping back. updateControls() derives what is enabled
 * from the ramp, `switching`, the age of the reading and the module's holder, so it has to run
 * after one of these changes.
 */
#include "SspdCard.h"
#include "ui_SspdCard.h"

#include "drivers/PhysicalUnits.h"
#include "measure/BiasSweep.h"
#include "measure/DetectorState.h"
#include "zrlab/LabQuantities.h"
#include "zrlab/LabRamp.h"
#include "zrlab/LabReply.h"
#include "zrlab/LabStyle.h"

#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

namespace {

using PhysicalUnits::microamperesPerAmpere;
using PhysicalUnits::millivoltsPerVolt;
// A level read back as a float agrees with the one typed to this much.
constexpr double cmpLevelTolerance = 5e-4;

struct SwitchSpec
{
    SspdCard::Switch which;
    const char *name; // in messages
    quint32 bit;      // in the status word, as the module reports it
};

// The card's switches and where the module reports each.
const SwitchSpec switchSpecs[] = {
    {SspdCard::Switch::Short, "short", ZR7SDM0V1_Status::shortEnabled},
    {SspdCard::Switch::Amplifier, "amplifier", ZR7SDM0V1_Status::amplifierEnabled},
    {SspdCard::Switch::Comparator, "comparator", ZR7SDM0V1_Status::comparatorEnabled},
    {SspdCard::Switch::RfKey, "RF key", ZR7SDM0V1_Status::rfKeyEnabled},
    {SspdCard::Switch::CmpLatch, "comparator latch", ZR7SDM0V1_Status::cmpLatchEnabled},
    {SspdCard::Switch::Counter, "counter", ZR7SDM0V1_Status::counterEnabled},
    {SspdCard::Switch::ModuleAutoReset, "module's auto reset", ZR7SDM0V1_Status::autoResetEnabled},
};

// Why the reply failed; none when it did not.
std::optional<QString> failureOf(const LabReply &reply)
{
    return reply.isOk() ? std::nullopt : std::optional<QString>(reply.errorText());
}

// The enum value is the index, so the table above must list the switches in the order of
// SspdCard::Switch.
const SwitchSpec &specOf(SspdCard::Switch which)
{
    return switchSpecs[int(which)];
}

// A state without a case here gives an empty style, so the label has no colours of its own.
QString stateStyle(DetectorState::State state)
{
    switch (state) {
    case DetectorState::State::Superconducting:
        return QStringLiteral("QLabel { color: white; background: #2e7d32; padding: 1px 6px; border-radius: 3px; }");
    case DetectorState::State::Normal:
        return QStringLiteral("QLabel { color: white; background: #c62828; padding: 1px 6px; border-radius: 3px; }");
    case DetectorState::State::Shorted:
        return QStringLiteral("QLabel { color: black; background: #ffb300; padding: 1px 6px; border-radius: 3px; }");
    }
    return QString();
}

QString stateWords(DetectorState::State state)
{
    return state == DetectorState::State::Normal ? QStringLiteral("normal (latched)") : DetectorState::name(state);
}

// Fusion gives a push button at least 80 px; on a narrow card it may shrink
// to its text.
void mayShrinkToText(QPushButton *button)
{
    // The text's own width, with one average character of room on either side.
    const QFontMetrics metrics(button->font());
    button->setMinimumWidth(metrics.horizontalAdvance(button->text()) + 2 * metrics.averageCharWidth());
}

const QString staleStyle = QStringLiteral("QLabel { color: #b71c1c; font-weight: bold; }");
const QString faultStyle = QStringLiteral("QLabel { color: #b71c1c; }");

} // namespace

// Builds the card with its controls off. The first reading lets updateControls() turn on the bias
// controls and the switches, the level field waits for a finite cmpLevel, and the box for
// resetting on a latch waits for the module's settings key. NaN in cmpLevel means that no level is
// known yet.
SspdCard::SspdCard(LabSource &source, quint8 address, QWidget *parent)
    : QGroupBox(parent), ui(new Ui::SspdCard), source(source), moduleAddress(address), cmpLevel(std::nan(""))
{
    ui->setupUi(this);
    setObjectName(QStringLiteral("sspdCard%1").arg(address));
    setTitle(QStringLiteral("Module %1 · SSPD driver").arg(address));
    ui->lbState->setAlignment(Qt::AlignCenter);
    setMore(false);
    ui->sbCmpLevel->setRange(ZR7SDM0V1_Param::minCmpReferenceLevel, ZR7SDM0V1_Param::maxCmpReferenceLevel);
    // Values keep the width of their widest reading, so the row does not jump.
    const QFontMetrics metrics(font());
    ui->lbCurrent->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("-99.99 µA")));
    ui->lbVoltage->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("-99.999 mV")));
    ui->lbCounts->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("99999")));
    for (QPushButton *button : {ui->pbReset, ui->pbApply, ui->pbRampZero, ui->pbStop, ui->pbSweep})
        mayShrinkToText(button);

    // Listed in the order of SspdCard::Switch, since switchBox() takes the enum value as its
    // index.
    switchBoxes = {ui->cbShort, ui->cbAmplifier, ui->cbComparator, ui->cbRfKey,
                   ui->cbCmpLatch, ui->cbCounter, ui->cbModuleAutoReset};
    for (const SwitchSpec &spec : switchSpecs) {
        const Switch which = spec.which;
        // clicked() and not toggled(): showSwitches() calls setChecked() with each reading, and
        // that must not send a write to the module.
        connect(switchBox(which), &QCheckBox::clicked, this, [this, which](bool checked) { requestSwitch(which, checked); });
    }
    connect(ui->pbApply, &QPushButton::clicked, this, [this] { rampTo(ui->sbSetPoint->value()); });
    connect(ui->pbRampZero, &QPushButton::clicked, this, [this] { rampTo(0.0); });
    connect(ui->pbStop, &QPushButton::clicked, this, &SspdCard::stopRamp);
    connect(ui->pbReset, &QPushButton::clicked, this, &SspdCard::resetDetector);
    connect(ui->pbSweep, &QPushButton::clicked, this, [this] { emit sweepRequested(moduleAddress); });
    connect(ui->tbMore, &QToolButton::toggled, this, &SspdCard::setMore);
    connect(ui->cbResetOnLatch, &QCheckBox::toggled, this, &SspdCard::resetOnLatchToggled);
    connect(ui->sbCmpLevel, &QDoubleSpinBox::editingFinished, this, &SspdCard::cmpLevelEdited);

    ui->pbStop->setEnabled(false);
    ui->pbReset->setEnabled(false);
    // Remembered per module: off until the module's identifier is known.
    ui->cbResetOnLatch->setEnabled(false);
    // No bias control until the module's own set point is known: a field
    // starting at 0 would move the bias on one reflex click.
    ui->sbSetPoint->setEnabled(false);
    ui->pbApply->setEnabled(false);
    ui->pbRampZero->setEnabled(false);
    ui->sbCmpLevel->setEnabled(false);
    for (QCheckBox *box : qAsConst(switchBoxes))
        box->setEnabled(false);
    // A switch the source cannot set stays off, saying why.
    for (const SwitchSpec &spec : switchSpecs) {
        if (!source.hasSwitch(spec.which))
            switchBox(spec.which)->setToolTip(source.whyNot(spec.which));
    }
    // Rate and step stay visible but cannot be edited when the source sets the pace.
    // biasSettings() still reads both fields, and a ramp is still handed their values.
    if (!source.rampsFollowCardPace()) {
        for (QDoubleSpinBox *box : {ui->sbRate, ui->sbStep}) {
            box->setEnabled(false);
            box->setToolTip(serverPaceText());
        }
    }
    ui->sbSetPoint->installEventFilter(this);
    ui->sbCmpLevel->installEventFilter(this);
    // setValue() raises valueChanged() as typing does. settingField tells the two apart, so that
    // only the user's edit stops the field from following the readings.
    connect(ui->sbSetPoint, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this] {
        if (!settingField)
            setPointEdited = true;
    });
    for (QDoubleSpinBox *box : {ui->sbLow, ui->sbHigh, ui->sbRate, ui->sbStep})
        connect(box, &QDoubleSpinBox::editingFinished, this, &SspdCard::limitsEdited);
    // These limits stand until identityRead() has the module's settings key and loads the ones
    // stored under it.
    const BiasSettingsStore::Settings defaults = BiasSettingsStore::load(QString());
    ui->sbLow->setValue(defaults.limits.lowUa);
    ui->sbHigh->setValue(defaults.limits.highUa);

    // The source's signals carry a module's address and reach every card connected, so each
    // handler compares it with moduleAddress first.
    connect(&source, &LabSource::sspdSampled, this, &SspdCard::sampled);
    connect(&source, &LabSource::identityRead, this, &SspdCard::identityRead);
    connect(&source, &LabSource::holdersChanged, this, [this](quint8 changed) {
        if (changed == moduleAddress)
            updateControls();
    });
}

// The order counts: the source's signals are cut first, then the ramp goes, then the widgets.
// std::exchange() empties `ramp` before the delete runs, so whatever the ramp's destructor may
// reach finds no ramp here.
SspdCard::~SspdCard()
{
    // The ramp's end says so to the source: not to this card any more.
    source.disconnect(this);
    // The ramp goes before the widgets its signals reach.
    delete std::exchange(ramp, nullptr);
    delete ui;
}

QString SspdCard::moduleText() const
{
    return QStringLiteral("Module %1").arg(moduleAddress);
}

// Shows one line and keeps its kind, which showAge() needs: a Fault is cleared once a stale module
// answers again, while an Alarm stays until another message takes its place.
void SspdCard::setMessage(const QString &text, Message kind)
{
    messageKind = kind;
    ui->lbRamp->setText(text);
    LabStyle::setStyleSheet(ui->lbRamp, kind == Message::Alarm   ? staleStyle
                                        : kind == Message::Fault ? faultStyle
                                                                 : QString());
}

// Samples from the source are what may start an automatic reset. Records from ramp steps and from
// read-backs go straight to showReading(), which starts none itself, so a reset does not begin in
// the middle of another command.
void SspdCard::sampled(quint8 address, const QDateTime &, const ZR7SDM0V1_Data_t &record)
{
    if (address != moduleAddress)
        return;
    showReading(record);
    maybeAutoReset();
}

// Takes the record over as the module's last known state. Samples, ramp steps and read-backs all
// end here, so the labels, the switch boxes and later decisions such as isLatched() rest on the
// same record.
void SspdCard::showReading(const ZR7SDM0V1_Data_t &record)
{
    last = record;
    // The module reports amperes and the card works in microamperes: 1.25e-5 becomes 12.5.
    const double currentUa = double(record.current) * microamperesPerAmpere;
    // showAge() set this when the module went stale, and the first record afterwards settles it,
    // once. Suppose 12 µA was shown before the silence and 0 is reported now: if agrees() finds
    // them apart, and neither a ramp of this card nor a holder accounts for it, the alarm is
    // raised.
    if (awayWithBias) {
        awayWithBias = false;
        // Nobody here moved it: another hand, or the unit restarted.
        if (!RampPlan::agrees(currentUa, awayUa) && !ramp && source.holderOf(moduleAddress).isEmpty()) {
            alarm = QStringLiteral("%1: the bias changed from %2 to %3 while the module did not answer (the unit "
                                   "may have restarted)")
                        .arg(moduleText(), RampPlan::uaText(awayUa), RampPlan::uaText(currentUa));
            // The card's title names the module already, so the line drops that prefix with its
            // colon and space: for "Module 3: the bias" the text is cut at 8 + 2 characters and
            // starts at "the bias".
            setMessage(alarm.mid(moduleText().size() + 2), Message::Alarm);
            emit statusMessage(alarm);
            emit biasChangedWhileAway(alarm);
            std::fprintf(stderr, "zrlab: %s\n", qPrintable(alarm));
        }
    }
    ui->lbCurrent->setText(LabQuantities::shown(QStringLiteral("current_uA"), currentUa));
    ui->lbVoltage->setText(LabQuantities::shown(QStringLiteral("voltage_mV"), double(record.voltage) * millivoltsPerVolt));
    ui->lbCounts->setText(LabQuantities::shown(QStringLiteral("counts"), double(record.counts)));
    const DetectorState::State state = DetectorState::of(record);
    ui->lbState->setText(stateWords(state));
    LabStyle::setStyleSheet(ui->lbState, stateStyle(state));
    // Leaving the normal state arms maybeAutoReset() again. One latch thus starts one reset,
    // however many samples go on reporting it.
    if (state != DetectorState::State::Normal)
        autoReset.latchSeen = false;
    showSwitches(record.status);
    // Done for the first record alone. haveReading has to be true before updateControls() runs,
    // because that method keeps the bias controls off without it.
    if (!haveReading) {
        haveReading = true;
        ui->sbSetPoint->setEnabled(true);
        updateControls();
    }
    // The field follows the module until the user types a target of their own.
    if (!setPointEdited && !ramp)
        setSetPointField(currentUa);
}

double SspdCard::currentUa() const
{
    return double(last.current) * microamperesPerAmpere;
}

// Before the first reading `last` holds nothing the module said, so the answer is then false.
bool SspdCard::isLatched() const
{
    return haveReading && DetectorState::of(last) == DetectorState::State::Normal;
}

// The flag is up just around setValue(), which raises valueChanged() before it returns; the
// handler then does not take the change for typing. Clearing setPointEdited afterwards drops a
// target typed earlier and lets the field follow the readings again.
void SspdCard::setSetPointField(double ua)
{
    settingField = true;
    ui->sbSetPoint->setValue(ua);
    settingField = false;
    setPointEdited = false;
}

void SspdCard::showSwitches(quint32 status)
{
    for (const SwitchSpec &spec : switchSpecs)
        switchBox(spec.which)->setChecked((status & spec.bit) != 0);
}

void SspdCard::setMore(bool shown)
{
    ui->moreBox->setVisible(shown);
    ui->tbMore->setText(shown ? QStringLiteral("Less ▾") : QStringLiteral("More ▸"));
    // Read out as a word, not as the arrow beside it.
    ui->tbMore->setAccessibleName(shown ? QStringLiteral("Less") : QStringLiteral("More"));
}

// Acts on the change between live and stale, not just on the present state: `stale` still holds
// the former value in the first two tests and must be overwritten after them, not before.
void SspdCard::showAge(qint64 ageMs, bool isStale)
{
    if (isStale && !stale && haveReading) {
        // Keeps the bias shown last, so that showReading() can tell whether it moved during the
        // silence. Without a reading there is nothing to compare, hence the test for haveReading.
        awayWithBias = true;
        awayUa = currentUa();
    }
    // The module answers again: what went wrong while it did not is over.
    if (stale && !isStale && messageKind == Message::Fault)
        setMessage(QString());
    stale = isStale;
    updateControls();
    for (QLabel *value : {ui->lbCurrent, ui->lbVoltage, ui->lbCounts, ui->lbState})
        value->setEnabled(!isStale);
    if (!haveReading && !isStale) {
        ui->lbAge->setText(QStringLiteral("waiting for the first reading"));
        LabStyle::setStyleSheet(ui->lbAge, QString());
    } else if (isStale) {
        ui->lbAge->setText(haveReading ? QStringLiteral("stale: last reading %1 ago").arg(LabQuantities::ageText(ageMs))
                                       : QStringLiteral("stale: no reading yet"));
        LabStyle::setStyleSheet(ui->lbAge, staleStyle);
    } else {
        ui->lbAge->setText(QStringLiteral("live"));
        LabStyle::setStyleSheet(ui->lbAge, QString());
    }
    // Through a server: its state of a live module beside the age (a stale
    // card's line has no room to spare), and its state and Status as the tip.
    const QString server = source.serverState(moduleAddress);
    if (!server.isEmpty() && !isStale && haveReading)
        ui->lbAge->setText(ui->lbAge->text() + QStringLiteral(" · ") + server);
    const QString status = source.serverStatus(moduleAddress);
    // With one of the two empty the sum is simply the other, without a stray line break.
    ui->lbAge->setToolTip(server.isEmpty() || status.isEmpty() ? server + status : server + QLatin1Char('\n') + status);
    // A greyed value must not keep the colour of a state that may be over.
    LabStyle::setStyleSheet(ui->lbState, isStale || !haveReading ? QString() : stateStyle(DetectorState::of(last)));
}

// Runs for each identity read, but the stored settings are loaded only when the settings key is a
// new one. With the same key it returns early, so limits the user has edited since are not
// overwritten.
void SspdCard::identityRead(quint8 address)
{
    if (address != moduleAddress)
        return;
    const LabSource::Identity id = source.identity(moduleAddress);
    setToolTip(QStringLiteral("%1\nidentifier %2").arg(id.description, id.udidHex));
    // The parameters are read with the identity, after every write too.
    if (id.hasCmpLevel && !ui->sbCmpLevel->hasFocus())
        showCmpLevel(id.cmpLevel);
    const QString key = source.settingsKey(moduleAddress);
    if (key.isEmpty() || key == udid)
        return;
    // From here on limitsEdited() and resetOnLatchToggled() store under this key.
    udid = key;
    const BiasSettingsStore::Settings s = BiasSettingsStore::load(udid);
    for (QDoubleSpinBox *box : {ui->sbLow, ui->sbHigh, ui->sbRate, ui->sbStep})
        box->blockSignals(true);
    ui->sbLow->setValue(s.limits.lowUa);
    ui->sbHigh->setValue(s.limits.highUa);
    ui->sbRate->setValue(s.rateUaPerS);
    ui->sbStep->setValue(s.stepUa);
    for (QDoubleSpinBox *box : {ui->sbLow, ui->sbHigh, ui->sbRate, ui->sbStep})
        box->blockSignals(false);
    {
        // Without the blocker a box that changes would raise toggled(), and resetOnLatchToggled()
        // would store the value just loaded, announce it and perhaps start a reset from within
        // this method.
        const QSignalBlocker quiet(ui->cbResetOnLatch);
        ui->cbResetOnLatch->setChecked(BiasSettingsStore::resetOnLatch(udid));
    }
    ui->cbResetOnLatch->setEnabled(true);
    updateControls();
}

// The fields themselves are the settings: each call reads them afresh, so there is no second copy
// to go out of date.
BiasSettingsStore::Settings SspdCard::biasSettings() const
{
    BiasSettingsStore::Settings s;
    s.limits.lowUa = ui->sbLow->value();
    s.limits.highUa = ui->sbHigh->value();
    s.rateUaPerS = ui->sbRate->value();
    s.stepUa = ui->sbStep->value();
    return s;
}

// Limits that checkLimits() refuses stay in the fields and are reported, while what was stored
// before is left as it was.
void SspdCard::limitsEdited()
{
    const BiasSettingsStore::Settings s = biasSettings();
    const QString error = RampPlan::checkLimits(s.limits);
    if (!error.isEmpty()) {
        emit statusMessage(QStringLiteral("%1: limits not kept: %2").arg(moduleText(), error));
        return;
    }
    BiasSettingsStore::save(udid, s);
}

bool SspdCard::eventFilter(QObject *watched, QEvent *event)
{
    // Enter in the set-point field applies it, as Apply does; in the level
    // field it writes the level.
    if ((watched == ui->sbSetPoint || watched == ui->sbCmpLevel) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            auto *box = static_cast<QDoubleSpinBox *>(watched);
            // Turns the text typed so far into the value. The box does not see this key, so
            // without the call value() could still be the old one.
            box->interpretText();
            if (box == ui->sbCmpLevel)
                cmpLevelEdited();
            else if (ui->pbApply->isEnabled())
                rampTo(ui->sbSetPoint->value());
            // Swallows the key, so the box does not raise editingFinished() for it as well and the
            // level is not asked for twice.
            return true;
        }
    }
    return QGroupBox::eventFilter(watched, event);
}

RampPlan::LimitsSource SspdCard::limitsSource() const
{
    // A ramp or sweep may outlive the card (a module list without it): it
    // keeps the limits the card had last.
    QPointer<const SspdCard> card(this);
    // Shared between all copies of the returned function: whichever copy is called while the card
    // exists refreshes the limits that the others fall back on once it is gone.
    auto last = std::make_shared<RampPlan::Limits>(biasSettings().limits);
    return [card, last] {
        if (card)
            *last = card->biasSettings().limits;
        return *last;
    };
}

// An empty name lets the callers go on; with any other they refuse or turn the bias controls off.
QString SspdCard::heldBy() const
{
    return source.holderOf(moduleAddress, ramp);
}

// Works out every enabled state from the current fields instead of flipping single controls, so it
// may be called at any time and as often as needed.
void SspdCard::updateControls()
{
    // Another hand on the bias (the module's sweep) or a module that does
    // not answer: nothing here may move it; Stop stays for the card's ramp.
    const QString holder = heldBy();
    // `free` is what sending anything to the module takes. The set-point field asks for less: a
    // target may be typed while a command is out or the module is stale, but not while another
    // holds the module.
    const bool free = !commandOut() && haveReading && !stale && holder.isEmpty();
    ui->pbApply->setEnabled(free);
    ui->pbRampZero->setEnabled(free);
    ui->sbSetPoint->setEnabled(haveReading && holder.isEmpty());
    ui->pbStop->setEnabled(ramp != nullptr);
    for (const SwitchSpec &spec : switchSpecs)
        switchBox(spec.which)->setEnabled(free && source.hasSwitch(spec.which));
    ui->sbCmpLevel->setEnabled(free && std::isfinite(cmpLevel));
    ui->pbReset->setEnabled(free && isLatched());
    const QString heldText = holder.isEmpty() ? QString() : QStringLiteral("held by %1: bias controls are off").arg(holder);
    // The tooltip doubles as the memory of the last text about a holder, so the message line is
    // touched when the holder changes and not on each call. On release the line is cleared only if
    // it still begins with "held by"; a message that came later survives.
    if (ui->pbApply->toolTip() != heldText) {
        ui->pbApply->setToolTip(heldText);
        ui->pbRampZero->setToolTip(heldText);
        if (!holder.isEmpty())
            setMessage(heldText);
        else if (ui->lbRamp->text().startsWith(QLatin1String("held by")))
            setMessage(QString());
    }
}

// The reset by hand: short on, a pause, short off, then a reading to judge the result. Unlike the
// automatic reset it leaves the bias where it is. `switching` stays set through the whole chain,
// and resetReleased() clears it on each way out.
void SspdCard::resetDetector()
{
    if (commandOut() || !heldBy().isEmpty())
        return;
    switching = true;
    updateControls();
    setMessage(QStringLiteral("resetting the detector"));
    LabReply *on = source.setSwitch(moduleAddress, Switch::Short, true);
    // The card is the context object, so a reply that finishes after the card is gone calls
    // nothing.
    connect(on, &LabReply::finished, this, [this, on] {
        if (!on->isOk()) {
            // Null stands for a release that was not sent, since the short did not go on.
            resetReleased(nullptr);
            return;
        }
        // The short is held as long as a sweep's reset holds it.
        QTimer::singleShot(BiasSweep::defaultResetShortMs, this, [this] {
            LabReply *off = source.setSwitch(moduleAddress, Switch::Short, false);
            connect(off, &LabReply::finished, this, [this, off] { resetReleased(off); });
        });
    });
}

// Ends the reset by hand, with resetEnded() on each path. A release that went through is not
// enough for success: the signal carries true only when the reading taken after it shows the
// detector superconducting.
void SspdCard::resetReleased(const LabReply *off)
{
    if (!off || !off->isOk()) {
        // The short may still be on: the switches show what the module says.
        const QString why = off ? off->errorText() : QStringLiteral("the short was not switched on");
        switching = false;
        updateControls();
        setMessage(QStringLiteral("reset failed: %1").arg(why), Message::Fault);
        emit statusMessage(QStringLiteral("%1: reset failed: %2").arg(moduleText(), why));
        emit resetEnded(false);
        return;
    }
    LabReply *read = source.readSspd(moduleAddress);
    connect(read, &LabReply::finished, this, [this, read] {
        const std::optional<ZR7SDM0V1_Data_t> reading = read->sspdRecord();
        const bool answered = read->isOk() && reading;
        const ZR7SDM0V1_Data_t record = reading.value_or(ZR7SDM0V1_Data_t{});
        if (answered)
            showReading(record);
        // Cleared after showReading(), so that updateControls() judges the reset button by the new
        // state and not by the latch that led here.
        switching = false;
        updateControls();
        const bool superconducting = answered && DetectorState::of(record) == DetectorState::State::Superconducting;
        const QString text = !answered ? QStringLiteral("reset: the module did not answer after it")
                             : superconducting ? QStringLiteral("reset: superconducting again")
                                               : QStringLiteral("reset: still %1").arg(stateWords(DetectorState::of(record)));
        setMessage(text, answered ? Message::Info : Message::Fault);
        emit statusMessage(QStringLiteral("%1: %2").arg(moduleText(), text));
        emit resetEnded(superconducting);
    });
}

// During an automatic reset there may be no ramp at this moment, for instance while the short is
// held. The flag covers those steps: autoResetGoesOn() finds it before the next one. A running
// ramp is merely asked to stop, and the card treats it as over when finished() arrives.
void SspdCard::stopRamp()
{
    if (autoReset.active)
        autoReset.stopAsked = true;
    if (ramp)
        ramp->requestStop();
}

// Ends the ramp by deleting it instead of asking it to stop. It emits neither rampEnded() nor
// autoResetEnded() itself, so a caller must not wait for them.
void SspdCard::dropRamp()
{
    if (autoReset.active) {
        // Its steps still out find their run gone and write nothing more.
        ++autoReset.run;
        autoReset.active = false;
        switching = false;
    }
    if (!ramp) {
        updateControls();
        return;
    }
    // Read before the delete, because the message needs it afterwards.
    const double atUa = ramp->setUa();
    delete std::exchange(ramp, nullptr);
    setMessage(QStringLiteral("ramp ended at %1").arg(RampPlan::uaText(atUa)));
    updateControls();
}

// The way in for the user's ramps: Apply, the ramp to zero and Enter in the field. The automatic
// reset calls startRamp() directly, so it does not pass these checks again and leaves a standing
// alarm recorded.
void SspdCard::rampTo(double targetUa)
{
    if (commandOut())
        return;
    const QString holder = heldBy();
    if (!holder.isEmpty()) {
        emit statusMessage(QStringLiteral("%1: ramp refused: %2 holds the module").arg(moduleText(), holder));
        return;
    }
    // A bias set anew answers the alarm.
    alarm.clear();
    setMessage(QString());
    startRamp(targetUa, false);
}

// Starts the user's ramps and both ramps of an automatic reset, with the rate, step and limits now
// in the fields. It checks nothing itself: the callers have to make sure that no other command is
// out. stopWhenNormal is set for the way back of a reset, where ending as StoppedNormal counts as
// a new latch.
void SspdCard::startRamp(double targetUa, bool stopWhenNormal)
{
    const BiasSettingsStore::Settings s = biasSettings();
    BiasRamp::Settings settings;
    settings.targetUa = targetUa;
    settings.stepUa = s.stepUa;
    settings.rateUaPerS = s.rateUaPerS;
    settings.limits = s.limits;
    settings.stopWhenNormal = stopWhenNormal;
    // Limits widened or narrowed on the card count from the next step on.
    settings.limitsSource = limitsSource();

    LabRamp *running = source.newRamp(moduleAddress, this);
    // Stored before updateControls(), which enables Stop by it, and before start(), so that a ramp
    // ending within start() is already known to rampFinished().
    ramp = running;
    lastResult = BiasRamp::Result::Running;
    updateControls();
    const QString prefix = autoReset.active ? QStringLiteral("auto reset: ") : QString();
    connect(running, &LabRamp::started, this, [this, prefix](double fromUa, double toUa, int steps) {
        setMessage(QStringLiteral("%1ramping %2 → %3 in %4 step(s)")
                       .arg(prefix, RampPlan::uaText(fromUa), RampPlan::uaText(toUa))
                       .arg(steps));
    });
    connect(running, &LabRamp::progress, this,
            [this, prefix](int step, int steps, double setUa, const ZR7SDM0V1_Data_t &record) {
                setMessage(QStringLiteral("%1ramping: step %2 of %3, %4")
                               .arg(prefix)
                               .arg(step)
                               .arg(steps)
                               .arg(RampPlan::uaText(setUa)));
                // Keeps `last` up to date during the ramp; autoResetRampEnded() judges the
                // detector by it when the ramp is over.
                showReading(record);
            });
    // Shown as a fault, so that showAge() takes it away when a stale module answers again.
    // Otherwise the next progress message replaces it.
    connect(running, &LabRamp::waiting, this, [this, prefix](const QString &why, double setUa) {
        setMessage(QStringLiteral("%1waiting at %2: %3").arg(prefix, RampPlan::uaText(setUa), why), Message::Fault);
    });
    connect(running, &LabRamp::finished, this, [this, running] { rampFinished(running); });
    running->start(settings);
}

// Handles a ramp that came to its own end. During an automatic reset the result goes on to that
// chain, which picks the next step; otherwise it is put into words for the user here. rampEnded()
// is emitted in both cases, after the card's own state is settled.
void SspdCard::rampFinished(LabRamp *running)
{
    // Cleared before anything else, so that updateControls() in the calls below turns Stop off.
    // The comparison keeps a ramp other than the one reporting from being forgotten.
    if (ramp == running)
        ramp = nullptr;
    // finished() is still being emitted by it.
    running->deleteLater();
    // deleteLater() leaves the object alive until control is back in the event loop, so its result
    // and level can still be read below.
    const BiasRamp::Result result = running->result();
    lastResult = result;
    if (autoReset.active) {
        autoResetRampEnded(result, running->errorText(), running->setUa());
        emit rampEnded();
        return;
    }
    QString text;
    Message kind = Message::Info;
    switch (result) {
    case BiasRamp::Result::Done:
        text = QStringLiteral("%1: bias at %2").arg(moduleText(), RampPlan::uaText(running->setUa()));
        break;
    case BiasRamp::Result::Stopped:
    case BiasRamp::Result::StoppedNormal:
        text = QStringLiteral("%1: ramp stopped at %2").arg(moduleText(), RampPlan::uaText(running->setUa()));
        break;
    case BiasRamp::Result::Refused:
        text = QStringLiteral("%1: ramp refused: %2").arg(moduleText(), running->errorText());
        break;
    case BiasRamp::Result::Mismatch:
    case BiasRamp::Result::NoAnswer:
    case BiasRamp::Result::Running:
        text = QStringLiteral("%1: ramp ended: %2").arg(moduleText(), running->errorText());
        kind = Message::Fault;
        break;
    }
    setMessage(text.mid(moduleText().size() + 2), kind);
    // After a refusal the field keeps the target typed, ready for another try. In the other cases
    // it takes the level the ramp reached and follows the module again.
    if (result != BiasRamp::Result::Refused)
        setSetPointField(running->setUa());
    updateControls();
    emit statusMessage(text);
    emit rampEnded();
}

QCheckBox *SspdCard::switchBox(Switch which) const
{
    return switchBoxes.value(int(which));
}

// A switch is written, read back and compared. The write's reply leads to switchWritten(), the
// reading after it to endSwitch(), and `switching` stays set until then.
void SspdCard::requestSwitch(Switch which, bool on)
{
    if (commandOut()) {
        // The click has flipped the box already, so even a refused request has to put it back to
        // what the module reported.
        showSwitches(last.status);
        return;
    }
    switching = true;
    // Until the module answers, the box shows what it reported, not the click.
    showSwitches(last.status);
    updateControls();
    LabReply *write = source.setSwitch(moduleAddress, which, on);
    connect(write, &LabReply::finished, this, [this, write, which, on] { switchWritten(which, on, failureOf(*write)); });
}

// A failed write goes straight to the end; there is nothing to read back.
void SspdCard::switchWritten(Switch which, bool on, const std::optional<QString> &failure)
{
    if (failure) {
        endSwitch(which, on, failure);
        return;
    }
    // What the module reports after the answer, not what was asked for.
    LabReply *read = source.readSspd(moduleAddress);
    connect(read, &LabReply::finished, this, [this, read, which, on] {
        // Kept apart from a failed write: the switch command was answered, only its check is
        // missing, and endSwitch() words the two differently.
        std::optional<QString> readBackFailure = failureOf(*read);
        if (!readBackFailure) {
            if (const std::optional<ZR7SDM0V1_Data_t> record = read->sspdRecord())
                showReading(*record);
        }
        endSwitch(which, on, std::nullopt, readBackFailure);
    });
}

// Ends each switch request. `failure` says that the write went wrong, `readBackFailure` that only
// the reading after it did. switchEnded() tells whether the write was answered, so it carries true
// even when the module then reports the opposite state. When all agrees, no message is set.
void SspdCard::endSwitch(Switch which, bool on, const std::optional<QString> &failure,
                         const std::optional<QString> &readBackFailure)
{
    switching = false;
    showSwitches(last.status);
    updateControls();
    const bool answered = !failure;
    const QString name = QString::fromLatin1(specOf(which).name);
    const QString onOff = on ? QStringLiteral("on") : QStringLiteral("off");
    if (!answered) {
        const QString text = QStringLiteral("%1 not switched %2: %3; the switches show what the module reported last")
                                 .arg(name, onOff, *failure);
        setMessage(text, Message::Fault);
        emit statusMessage(QStringLiteral("%1: %2").arg(moduleText(), text));
    } else if (readBackFailure) {
        const QString text = QStringLiteral("%1 switched %2, but reading it back failed (%3); the next reading shows it")
                                 .arg(name, onOff, *readBackFailure);
        setMessage(text, Message::Fault);
        emit statusMessage(QStringLiteral("%1: %2").arg(moduleText(), text));
    } else if (switchBox(which)->isChecked() != on) {
        // The boxes were set from the last status word above, so a box that differs from `on`
        // means that the module reports the opposite. For the short asked on and its box clear,
        // the text is "the module reports the short off".
        const QString text = QStringLiteral("the module reports the %1 %2").arg(name, on ? QStringLiteral("off") : QStringLiteral("on"));
        setMessage(text, Message::Fault);
        emit statusMessage(QStringLiteral("%1: %2").arg(moduleText(), text));
    }
    emit switchEnded(answered);
}

// A level that is not finite changes nothing, so once cmpLevel is known it stays finite. The first
// finite one has to call updateControls(), because the field is off until then.
void SspdCard::showCmpLevel(double level)
{
    if (!std::isfinite(level))
        return;
    const bool first = !std::isfinite(cmpLevel);
    cmpLevel = level;
    const QSignalBlocker quiet(ui->sbCmpLevel);
    ui->sbCmpLevel->setValue(level);
    if (first)
        updateControls();
}

void SspdCard::cmpLevelEdited()
{
    const double level = ui->sbCmpLevel->value();
    if (!std::isfinite(cmpLevel) || std::abs(level - cmpLevel) < cmpLevelTolerance)
        return;
    // The field loses its focus when it is switched off for the write:
    // that is no second edit.
    if (commandOut() || stale || !heldBy().isEmpty())
        return;
    switching = true;
    updateControls();
    LabReply *write = source.setCmpLevel(moduleAddress, level);
    connect(write, &LabReply::finished, this, [this, write, level] { cmpLevelWritten(write, level); });
}

// Counts on the source having refreshed identity() by the time the write's reply finishes. With an
// older identity the comparison below would report a mismatch for a level that was in fact taken.
void SspdCard::cmpLevelWritten(const LabReply *write, double level)
{
    // The field shows the level the module reads back, not the one typed.
    if (write->isOk()) {
        const LabSource::Identity id = source.identity(moduleAddress);
        if (id.hasCmpLevel)
            showCmpLevel(id.cmpLevel);
    }
    switching = false;
    // Also after a failed write: the typed value gives way to the last level known, which is
    // finite because cmpLevelEdited() returns early without one.
    ui->sbCmpLevel->setValue(cmpLevel);
    updateControls();
    QString text;
    if (!write->isOk())
        text = QStringLiteral("comparator level not set to %1: %2; the field shows what the module reported last")
                   .arg(level)
                   .arg(write->errorText());
    else if (std::abs(cmpLevel - level) >= cmpLevelTolerance)
        text = QStringLiteral("the module reports the comparator level %1, not %2").arg(cmpLevel).arg(level);
    if (!text.isEmpty()) {
        setMessage(text, Message::Fault);
        emit statusMessage(QStringLiteral("%1: %2").arg(moduleText(), text));
    }
    emit switchEnded(write->isOk());
}

bool SspdCard::resetsOnLatch() const
{
    return ui->cbResetOnLatch->isChecked();
}

void SspdCard::resetOnLatchToggled(bool on)
{
    BiasSettingsStore::setResetOnLatch(udid, on);
    emit statusMessage(QStringLiteral("%1: %2").arg(moduleText(), on ? QStringLiteral("a latched detector is reset by the workbench")
                                                                     : QStringLiteral("no reset on a latch")));
    // A detector latched before counts as a latch now.
    if (on)
        maybeAutoReset();
}

// The bias an automatic reset ramps down to. Limits of -20 to 20 give 0, limits of 5 to 20 give 5,
// and -20 to -5 give -5, so the ramp down has a target within the limits.
double SspdCard::nearestToZero() const
{
    const RampPlan::Limits limits = biasSettings().limits;
    return limits.contains(0.0) ? 0.0 : (limits.lowUa > 0.0 ? limits.lowUa : limits.highUa);
}

// Starts the automatic reset when nothing stands in its way. latchSeen is set only after all tests
// have passed, so a latch that shows while a command is out, or while another holds the module, is
// not lost: a later sample takes it up.
void SspdCard::maybeAutoReset()
{
    if (!resetsOnLatch() || !isLatched() || stale || autoReset.latchSeen || commandOut() || !heldBy().isEmpty())
        return;
    autoReset.latchSeen = true;
    autoReset.active = true;
    autoReset.stopAsked = false;
    // A new number for each reset. Replies and timers captured the number of their own run, so one
    // that arrives late for an earlier run is turned away.
    ++autoReset.run;
    autoReset.attempt = 1;
    // The bias at which the latch was seen, not the set point typed, is where the ramp back goes.
    autoReset.backUa = currentUa();
    const QString text = QStringLiteral("%1: the detector latched at %2; resetting it (short, bias to %3, release, "
                                        "ramp back)")
                             .arg(moduleText(), RampPlan::uaText(autoReset.backUa), RampPlan::uaText(nearestToZero()));
    emit statusMessage(text);
    std::fprintf(stderr, "zrlab: %s\n", qPrintable(text));
    // From here the phases follow one another through replies and ramp ends: ShortOn, Down,
    // ShortOff, Back. A latch on the way back leads to ShortOn again, until the attempts are used
    // up and GiveUp follows.
    autoResetShortOn();
}

// The gate before each next step of the chain. On false the caller has to return at once: either
// its run is over, or Stop was asked for and the reset has just been ended here, with its message
// and signal sent.
bool SspdCard::autoResetGoesOn(quint64 run)
{
    if (!autoReset.active || autoReset.run != run)
        return false;
    if (!autoReset.stopAsked)
        return true;
    endAutoReset(false, QStringLiteral("auto reset stopped, the bias at %1").arg(RampPlan::uaText(currentUa())),
                 Message::Info);
    return false;
}

// Begins each attempt, the first and the repeated ones; the callers have counted it already.
void SspdCard::autoResetShortOn()
{
    autoReset.phase = AutoReset::Phase::ShortOn;
    switching = true;
    updateControls();
    setMessage(QStringLiteral("auto reset %1 of %2: shorting the detector").arg(autoReset.attempt).arg(autoResetAttempts));
    const quint64 run = autoReset.run;
    LabReply *on = source.setSwitch(moduleAddress, Switch::Short, true);
    connect(on, &LabReply::finished, this, [this, on, run] {
        if (!autoResetGoesOn(run))
            return;
        if (!on->isOk()) {
            endAutoReset(false, QStringLiteral("auto reset failed: short not switched on: %1").arg(on->errorText()),
                         Message::Fault);
            return;
        }
        // As long as a sweep's reset holds it, before the bias moves.
        QTimer::singleShot(BiasSweep::defaultResetShortMs, this, [this, run] {
            if (autoResetGoesOn(run))
                autoResetDown();
        });
    });
}

void SspdCard::autoResetDown()
{
    // Under the short the detector sees none of it; the ramp still keeps to
    // the card's rate and limits.
    autoReset.phase = AutoReset::Phase::Down;
    // `switching` marks the steps that wait for a switch, and `ramp` the two that move the bias.
    // startRamp() sets `ramp` before it calls updateControls(), so the controls do not come on
    // between the two.
    switching = false;
    startRamp(nearestToZero(), false);
}

// Entered only after the ramp down has reached its target, so the detector gets the bias back at
// nearestToZero() and not at the level where it latched.
void SspdCard::autoResetShortOff()
{
    autoReset.phase = AutoReset::Phase::ShortOff;
    switching = true;
    updateControls();
    const quint64 run = autoReset.run;
    LabReply *off = source.setSwitch(moduleAddress, Switch::Short, false);
    connect(off, &LabReply::finished, this, [this, off, run] {
        if (!autoResetGoesOn(run))
            return;
        if (!off->isOk()) {
            endAutoReset(false, QStringLiteral("auto reset failed: short not switched off: %1; it may still be on")
                                    .arg(off->errorText()),
                         Message::Fault);
            return;
        }
        autoResetBack();
    });
}

void SspdCard::autoResetBack()
{
    autoReset.phase = AutoReset::Phase::Back;
    switching = false;
    // With true the ramp ends when the detector turns normal, and autoResetRampEnded() counts that
    // as a failed attempt.
    startRamp(autoReset.backUa, true);
}

// Picks the next step after either ramp of the reset, by phase and result. A finished way down
// leads to the release of the short, a latch on the way back to another attempt or to giving up,
// and a finished way back to the verdict. Other results end the reset.
void SspdCard::autoResetRampEnded(BiasRamp::Result result, const QString &error, double atUa)
{
    const quint64 run = autoReset.run;
    setSetPointField(atUa);
    // The user's Stop: autoResetGoesOn() sees the flag and ends the reset with its own message, so
    // its answer is not needed.
    if (result == BiasRamp::Result::Stopped && autoReset.stopAsked) {
        autoResetGoesOn(run);
        return;
    }
    // A detector can also turn normal on the very last step, when the ramp still ends as Done; the
    // last record tells. The phase is tested because a latch counts on the way back only.
    const bool latchedAgain = autoReset.phase == AutoReset::Phase::Back
                              && (result == BiasRamp::Result::StoppedNormal
                                  || (result == BiasRamp::Result::Done
                                      && DetectorState::of(last) == DetectorState::State::Normal));
    if (latchedAgain) {
        // attempt starts at 1, so with a limit of 3 the third latch gives up: three ways back in
        // all, not four.
        if (autoReset.attempt >= autoResetAttempts) {
            autoResetGiveUp(atUa);
            return;
        }
        ++autoReset.attempt;
        autoResetShortOn();
        return;
    }
    if (result != BiasRamp::Result::Done) {
        endAutoReset(false, QStringLiteral("auto reset ended: %1").arg(error),
                     result == BiasRamp::Result::Stopped ? Message::Info : Message::Fault);
        return;
    }
    if (autoReset.phase == AutoReset::Phase::Down) {
        autoResetShortOff();
        return;
    }
    // Not being normal is not enough for success. The last record may show yet another state, such
    // as shorted, and then the reset ends with false and that state in the text.
    const bool superconducting = DetectorState::of(last) == DetectorState::State::Superconducting;
    endAutoReset(superconducting,
                 QStringLiteral("auto reset at %1: %2 at %3")
                     .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")),
                          stateWords(DetectorState::of(last)), RampPlan::uaText(atUa)),
                 Message::Info);
}

// The last phase, after the final failed way back. It turns the short on, moves no bias, and ends
// the reset whether or not the short went on; the message says which.
void SspdCard::autoResetGiveUp(double atUa)
{
    // A detector that latches on every way back is kept out of the normal
    // state: the short takes the bias, wherever the ramp stopped.
    autoReset.phase = AutoReset::Phase::GiveUp;
    switching = true;
    updateControls();
    const quint64 run = autoReset.run;
    LabReply *on = source.setSwitch(moduleAddress, Switch::Short, true);
    connect(on, &LabReply::finished, this, [this, on, run, atUa] {
        // The plain test and not autoResetGoesOn(): a Stop asked for meanwhile must not replace
        // the message that says why the reset gave up and whether the short is on.
        if (!autoReset.active || autoReset.run != run)
            return;
        const QString why = QStringLiteral("auto reset gave up: the detector latched again at %1 on each of %2 ways back")
                                .arg(RampPlan::uaText(atUa))
                                .arg(autoResetAttempts);
        endAutoReset(false,
                     on->isOk() ? why + QStringLiteral("; the short is left on")
                                : why + QStringLiteral("; the short was not switched on: %1").arg(on->errorText()),
                     Message::Fault);
    });
}

// The common end of a run that finishes, fails or is stopped; dropRamp() does without it. The
// flags fall before updateControls() and the signals, so a listener finds the reset over.
// latchSeen is left alone: a detector still normal is not reset again at the next sample, but only
// after showReading() has seen it leave that state.
void SspdCard::endAutoReset(bool superconducting, const QString &text, Message kind)
{
    autoReset.active = false;
    autoReset.stopAsked = false;
    switching = false;
    setMessage(text, kind);
    updateControls();
    const QString line = QStringLiteral("%1: %2").arg(moduleText(), text);
    emit statusMessage(line);
    std::fprintf(stderr, "zrlab: %s\n", qPrintable(line));
    emit autoResetEnded(superconducting);
}
