#include "SspdCard.h"
#include "ui_SspdCard.h"

#include "drivers/cZr7SdM0Driver.h"
#include "measure/BiasSweep.h"
#include "measure/DetectorState.h"
#include "measure/Poller.h"
#include "measure/UnitLink.h"
#include "zrlab/LabQuantities.h"
#include "zrlab/LabStyle.h"
#include "zrlab/LabClock.h"

#include <QKeyEvent>
#include <QTimer>

#include <cstdio>
#include <QPointer>

#include <memory>

#include <utility>

namespace {

constexpr double microamperesPerAmpere = 1e6;
constexpr double millivoltsPerVolt = 1000.0;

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

const QString staleStyle = QStringLiteral("QLabel { color: #b71c1c; font-weight: bold; }");

} // namespace

SspdCard::SspdCard(UnitLink &link, Poller &poller, quint8 address, QWidget *parent)
    : QGroupBox(parent), ui(new Ui::SspdCard), link(link), moduleAddress(address)
{
    ui->setupUi(this);
    setObjectName(QStringLiteral("sspdCard%1").arg(address));
    setTitle(QStringLiteral("Module %1 · SSPD driver").arg(address));
    ui->lbState->setAlignment(Qt::AlignCenter);
    ui->pbStop->setEnabled(false);
    ui->pbReset->setEnabled(false);
    // No bias control until the module's own set point is known: a field
    // starting at 0 would move the bias on one reflex click.
    for (QWidget *w : {static_cast<QWidget *>(ui->sbSetPoint), static_cast<QWidget *>(ui->pbApply),
                       static_cast<QWidget *>(ui->pbRampZero), static_cast<QWidget *>(ui->cbShort),
                       static_cast<QWidget *>(ui->cbAmplifier), static_cast<QWidget *>(ui->cbComparator)})
        w->setEnabled(false);
    ui->sbSetPoint->installEventFilter(this);
    connect(ui->sbSetPoint, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this] {
        if (!settingField)
            setPointEdited = true;
    });
    for (QDoubleSpinBox *box : {ui->sbLow, ui->sbHigh, ui->sbRate, ui->sbStep})
        connect(box, &QDoubleSpinBox::editingFinished, this, &SspdCard::limitsEdited);

    connect(&poller, &Poller::sspdSampled, this, &SspdCard::sampled);
    connect(&poller, &Poller::slowQuantitiesRead, this, &SspdCard::identityRead);
}

SspdCard::~SspdCard()
{
    // The ramp goes before the widgets its signals reach.
    delete std::exchange(ramp, nullptr);
    delete ui;
}

QString SspdCard::moduleText() const
{
    return QStringLiteral("Module %1").arg(moduleAddress);
}

void SspdCard::sampled(quint8 address, const QDateTime &, const ZR7SDM0V1_Data_t &record)
{
    if (address == moduleAddress)
        showReading(record);
}

void SspdCard::showReading(const ZR7SDM0V1_Data_t &record)
{
    last = record;
    const double currentUa = double(record.current) * microamperesPerAmpere;
    if (awayWithBias) {
        awayWithBias = false;
        // Nobody here moved it: another hand, or the unit restarted.
        if (!RampPlan::agrees(currentUa, awayUa) && !ramp && !MeasureProcedure::holderOf(link, moduleAddress)) {
            alarm = QStringLiteral("%1: the bias changed from %2 to %3 while the module did not answer (the unit "
                                   "may have restarted)")
                        .arg(moduleText(), RampPlan::uaText(awayUa), RampPlan::uaText(currentUa));
            ui->lbRamp->setText(alarm.mid(moduleText().size() + 2));
            LabStyle::setStyleSheet(ui->lbRamp, staleStyle);
            emit statusMessage(alarm);
            std::fprintf(stderr, "zrlab: %s\n", qPrintable(alarm));
        }
    }
    ui->lbCurrent->setText(LabQuantities::shown(QStringLiteral("current_uA"), currentUa));
    ui->lbVoltage->setText(LabQuantities::shown(QStringLiteral("voltage_mV"), double(record.voltage) * millivoltsPerVolt));
    ui->lbCounts->setText(LabQuantities::shown(QStringLiteral("counts"), double(record.counts)));
    const DetectorState::State state = DetectorState::of(record);
    ui->lbState->setText(stateWords(state));
    LabStyle::setStyleSheet(ui->lbState, stateStyle(state));
    showSwitches(record.status);
    if (!haveReading) {
        haveReading = true;
        for (QWidget *w : {static_cast<QWidget *>(ui->sbSetPoint), static_cast<QWidget *>(ui->pbApply),
                           static_cast<QWidget *>(ui->pbRampZero), static_cast<QWidget *>(ui->cbShort),
                           static_cast<QWidget *>(ui->cbAmplifier), static_cast<QWidget *>(ui->cbComparator)})
            w->setEnabled(true);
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

bool SspdCard::isLatched() const
{
    return haveReading && DetectorState::of(last) == DetectorState::State::Normal;
}

void SspdCard::setSetPointField(double ua)
{
    settingField = true;
    ui->sbSetPoint->setValue(ua);
    settingField = false;
    setPointEdited = false;
}

void SspdCard::showSwitches(quint32 status)
{
    ui->cbShort->setChecked((status & ZR7SDM0V1_Status::shortEnabled) != 0);
    ui->cbAmplifier->setChecked((status & ZR7SDM0V1_Status::amplifierEnabled) != 0);
    ui->cbComparator->setChecked((status & ZR7SDM0V1_Status::comparatorEnabled) != 0);
}

void SspdCard::showAge(qint64 ageMs, bool isStale)
{
    if (isStale && !stale && haveReading) {
        awayWithBias = true;
        awayUa = currentUa();
    }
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
    // A greyed value must not keep the colour of a state that may be over.
    LabStyle::setStyleSheet(ui->lbState, isStale || !haveReading ? QString() : stateStyle(DetectorState::of(last)));
}

void SspdCard::identityRead(quint8 address)
{
    if (address != moduleAddress)
        return;
    cZr7SdM0Driver *driver = link.sspd(moduleAddress);
    if (!driver)
        return;
    const UDID_t id = driver->getUDID()->value();
    const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(id.bytes), sizeof id.bytes).toHex());
    const QString description = driver->getDeviceDescription()->value();
    setToolTip(QStringLiteral("%1\nidentifier %2").arg(description, hex));
    if (hex == udid)
        return;
    udid = hex;
    const BiasSettingsStore::Settings s = BiasSettingsStore::load(udid);
    for (QDoubleSpinBox *box : {ui->sbLow, ui->sbHigh, ui->sbRate, ui->sbStep})
        box->blockSignals(true);
    ui->sbLow->setValue(s.limits.lowUa);
    ui->sbHigh->setValue(s.limits.highUa);
    ui->sbRate->setValue(s.rateUaPerS);
    ui->sbStep->setValue(s.stepUa);
    for (QDoubleSpinBox *box : {ui->sbLow, ui->sbHigh, ui->sbRate, ui->sbStep})
        box->blockSignals(false);
}

BiasSettingsStore::Settings SspdCard::biasSettings() const
{
    BiasSettingsStore::Settings s;
    s.limits.lowUa = ui->sbLow->value();
    s.limits.highUa = ui->sbHigh->value();
    s.rateUaPerS = ui->sbRate->value();
    s.stepUa = ui->sbStep->value();
    return s;
}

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
    // Enter in the set-point field applies it, as Apply does.
    if (watched == ui->sbSetPoint && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ui->sbSetPoint->interpretText();
            if (ui->pbApply->isEnabled())
                on_pbApply_clicked();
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
    auto last = std::make_shared<RampPlan::Limits>(biasSettings().limits);
    return [card, last] {
        if (card)
            *last = card->biasSettings().limits;
        return *last;
    };
}

QString SspdCard::heldBy() const
{
    MeasureProcedure *holder = MeasureProcedure::holderOf(link, moduleAddress);
    if (!holder || holder == ramp)
        return QString();
    return qobject_cast<BiasSweep *>(holder) ? QStringLiteral("a sweep") : QStringLiteral("another ramp");
}

void SspdCard::updateControls()
{
    // Another hand on the bias (the module's sweep) or a module that does
    // not answer: nothing here may move it; Stop stays for the card's ramp.
    const QString holder = heldBy();
    const bool free = !commandOut() && haveReading && !stale && holder.isEmpty();
    ui->pbApply->setEnabled(free);
    ui->pbRampZero->setEnabled(free);
    ui->sbSetPoint->setEnabled(haveReading && holder.isEmpty());
    ui->pbStop->setEnabled(ramp != nullptr);
    for (QCheckBox *box : {ui->cbShort, ui->cbAmplifier, ui->cbComparator})
        box->setEnabled(free);
    ui->pbReset->setEnabled(free && isLatched());
    const QString heldText = holder.isEmpty() ? QString() : QStringLiteral("held by %1: bias controls are off").arg(holder);
    if (ui->pbApply->toolTip() != heldText) {
        ui->pbApply->setToolTip(heldText);
        ui->pbRampZero->setToolTip(heldText);
        if (!holder.isEmpty())
            ui->lbRamp->setText(heldText);
        else if (ui->lbRamp->text().startsWith(QLatin1String("held by")))
            ui->lbRamp->clear();
    }
}

void SspdCard::on_pbApply_clicked()
{
    rampTo(ui->sbSetPoint->value());
}

void SspdCard::on_pbRampZero_clicked()
{
    rampTo(0.0);
}

void SspdCard::on_pbStop_clicked()
{
    stopRamp();
}

void SspdCard::on_pbReset_clicked()
{
    resetDetector();
}

void SspdCard::resetDetector()
{
    if (commandOut() || !heldBy().isEmpty())
        return;
    switching = true;
    updateControls();
    ui->lbRamp->setText(QStringLiteral("resetting the detector"));
    UnitReply *on = link.setShort(moduleAddress, true);
    connect(on, &UnitReply::finished, this, [this, on] {
        if (on->outcome() != UnitOutcome::Answered) {
            resetReleased(nullptr);
            return;
        }
        // The short is held as long as a sweep's reset holds it.
        QTimer::singleShot(BiasSweep::defaultResetShortMs, this, [this] {
            UnitReply *off = link.setShort(moduleAddress, false);
            connect(off, &UnitReply::finished, this, [this, off] { resetReleased(off); });
        });
    });
}

void SspdCard::resetReleased(UnitReply *write)
{
    if (!write || write->outcome() != UnitOutcome::Answered) {
        // The short may still be on: the switches show what the module says.
        const QString why = write ? UnitLink::outcomeText(write->outcome()) : QStringLiteral("the short was not switched on");
        switching = false;
        updateControls();
        ui->lbRamp->setText(QStringLiteral("reset failed: %1").arg(why));
        emit statusMessage(QStringLiteral("%1: reset failed: %2").arg(moduleText(), why));
        emit resetEnded(false);
        return;
    }
    UnitReply *read = link.readSspd(moduleAddress);
    connect(read, &UnitReply::finished, this, [this, read] {
        ZR7SDM0V1_Data_t record{};
        const bool answered = read->isAnswered() && read->take(record);
        if (answered)
            showReading(record);
        switching = false;
        updateControls();
        const bool superconducting = answered && DetectorState::of(record) == DetectorState::State::Superconducting;
        const QString text = !answered ? QStringLiteral("reset: the module did not answer after it")
                             : superconducting ? QStringLiteral("reset: superconducting again")
                                               : QStringLiteral("reset: still %1").arg(stateWords(DetectorState::of(record)));
        ui->lbRamp->setText(text);
        emit statusMessage(QStringLiteral("%1: %2").arg(moduleText(), text));
        emit resetEnded(superconducting);
    });
}

void SspdCard::on_pbSweep_clicked()
{
    emit sweepRequested(moduleAddress);
}

void SspdCard::stopRamp()
{
    if (ramp)
        ramp->requestStop();
}

void SspdCard::dropRamp()
{
    if (!ramp)
        return;
    const double atUa = ramp->setUa();
    delete std::exchange(ramp, nullptr);
    ui->lbRamp->setText(QStringLiteral("ramp ended at %1").arg(RampPlan::uaText(atUa)));
    updateControls();
}

void SspdCard::rampTo(double targetUa)
{
    if (commandOut())
        return;
    const QString holder = heldBy();
    if (!holder.isEmpty()) {
        emit statusMessage(QStringLiteral("%1: ramp refused: %2 holds the module").arg(moduleText(), holder));
        return;
    }
    const BiasSettingsStore::Settings s = biasSettings();
    BiasRamp::Settings settings;
    settings.targetUa = targetUa;
    settings.stepUa = s.stepUa;
    settings.rateUaPerS = s.rateUaPerS;
    settings.limits = s.limits;
    // Limits widened or narrowed on the card count from the next step on.
    settings.limitsSource = limitsSource();

    // A bias set anew answers the alarm.
    alarm.clear();
    LabStyle::setStyleSheet(ui->lbRamp, QString());
    auto *running = new BiasRamp(link, moduleAddress, LabClock::shared(), this);
    ramp = running;
    lastResult = BiasRamp::Result::Running;
    updateControls();
    connect(running, &BiasRamp::started, this, [this](double fromUa, double toUa, int steps) {
        ui->lbRamp->setText(QStringLiteral("ramping %1 → %2 in %3 step(s)")
                                .arg(RampPlan::uaText(fromUa), RampPlan::uaText(toUa))
                                .arg(steps));
    });
    connect(running, &BiasRamp::progress, this,
            [this](int step, int steps, double setUa, const ZR7SDM0V1_Data_t &record) {
                ui->lbRamp->setText(QStringLiteral("ramping: step %1 of %2, %3").arg(step).arg(steps).arg(RampPlan::uaText(setUa)));
                showReading(record);
            });
    connect(running, &BiasRamp::waiting, this, [this](const QString &why, double setUa) {
        ui->lbRamp->setText(QStringLiteral("waiting at %1: %2").arg(RampPlan::uaText(setUa), why));
    });
    connect(running, &MeasureProcedure::finished, this, [this, running] { rampFinished(running); });
    running->start(settings);
}

void SspdCard::rampFinished(BiasRamp *running)
{
    if (ramp == running)
        ramp = nullptr;
    // finished() is still being emitted by it.
    running->deleteLater();
    const BiasRamp::Result result = running->result();
    QString text;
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
        break;
    }
    ui->lbRamp->setText(text.mid(moduleText().size() + 2));
    if (result != BiasRamp::Result::Refused)
        setSetPointField(running->setUa());
    updateControls();
    emit statusMessage(text);
    lastResult = result;
    emit rampEnded();
}

QString SspdCard::switchName(Switch which) const
{
    switch (which) {
    case Switch::Short:
        return QStringLiteral("short");
    case Switch::Amplifier:
        return QStringLiteral("amplifier");
    case Switch::Comparator:
        return QStringLiteral("comparator");
    }
    return QString();
}

QCheckBox *SspdCard::switchBox(Switch which) const
{
    switch (which) {
    case Switch::Short:
        return ui->cbShort;
    case Switch::Amplifier:
        return ui->cbAmplifier;
    case Switch::Comparator:
        return ui->cbComparator;
    }
    return nullptr;
}

void SspdCard::on_cbShort_clicked(bool checked)
{
    requestSwitch(Switch::Short, checked);
}

void SspdCard::on_cbAmplifier_clicked(bool checked)
{
    requestSwitch(Switch::Amplifier, checked);
}

void SspdCard::on_cbComparator_clicked(bool checked)
{
    requestSwitch(Switch::Comparator, checked);
}

void SspdCard::requestSwitch(Switch which, bool on)
{
    if (commandOut()) {
        showSwitches(last.status);
        return;
    }
    switching = true;
    updateControls();
    if (which == Switch::Short) {
        awaitSwitch(which, on, link.setShort(moduleAddress, on));
    } else if (which == Switch::Amplifier) {
        awaitSwitch(which, on, link.setSwitch(moduleAddress, cZr7SdM0Driver::codeAmpEnable, on));
    } else {
        // The group is written as a whole status word: read it, change the group, write it back.
        UnitReply *read = link.request(moduleAddress, cZr7SdM0Driver::codeStatus, QByteArray(), int(sizeof(quint32)),
                                       ModuleKind::Sspd);
        connect(read, &UnitReply::finished, this, [this, read, which, on] {
            quint32 status = 0;
            if (!read->isAnswered() || !read->take(status)) {
                endSwitch(which, on, read->isAnswered() ? UnitOutcome::BadAnswer : read->outcome());
                return;
            }
            awaitSwitch(which, on,
                        link.write(moduleAddress, cZr7SdM0Driver::codeSetStatus,
                                   ZR7SDM0V1_Status::withComparator(status, on), ModuleKind::Sspd));
        });
    }
}

void SspdCard::awaitSwitch(Switch which, bool on, UnitReply *write)
{
    connect(write, &UnitReply::finished, this, [this, write, which, on] { switchWritten(which, on, write->outcome()); });
}

void SspdCard::switchWritten(Switch which, bool on, UnitOutcome outcome)
{
    if (outcome != UnitOutcome::Answered) {
        endSwitch(which, on, outcome);
        return;
    }
    // What the module reports after the answer, not what was asked for.
    UnitReply *read = link.readSspd(moduleAddress);
    connect(read, &UnitReply::finished, this, [this, read, which, on] {
        ZR7SDM0V1_Data_t record{};
        if (read->isAnswered() && read->take(record))
            showReading(record);
        endSwitch(which, on, UnitOutcome::Answered);
    });
}

void SspdCard::endSwitch(Switch which, bool on, UnitOutcome outcome)
{
    switching = false;
    showSwitches(last.status);
    updateControls();
    const bool answered = outcome == UnitOutcome::Answered;
    if (!answered) {
        emit statusMessage(QStringLiteral("%1: %2 not switched %3: %4")
                               .arg(moduleText(), switchName(which), on ? QStringLiteral("on") : QStringLiteral("off"),
                                    UnitLink::outcomeText(outcome)));
    } else if (switchBox(which)->isChecked() != on) {
        emit statusMessage(QStringLiteral("%1: the module reports the %2 %3")
                               .arg(moduleText(), switchName(which), on ? QStringLiteral("off") : QStringLiteral("on")));
    }
    emit switchEnded(answered);
}
