/*
 * Shows one temperature module's readings and keeps its sensor commutator switched on. A sample is
 * first judged by the commutator's state: only while it is measuring do the values reach the
 * labels, otherwise they are blanked, and the off state sends the switch-on command. A failed
 * command leaves its error in the card, where the next sample with the commutator off shows it.
 * Age and staleness come separately through showAge, which takes from the samples only whether one
 * has arrived.
 */
#include "TempCard.h"
#include "ui_TempCard.h"

#include "drivers/PhysicalUnits.h"
#include "zrlab/LabQuantities.h"
#include "zrlab/LabReply.h"
#include "zrlab/LabSource.h"
#include "zrlab/LabStyle.h"

namespace {

using PhysicalUnits::millivoltsPerVolt;
constexpr int msPerSecond = 1000;
const QString staleStyle = QStringLiteral("QLabel { color: #b71c1c; font-weight: bold; }");

} // namespace

TempCard::TempCard(LabSource &source, quint8 address, QWidget *parent)
    : QGroupBox(parent), ui(new Ui::TempCard), source(source), moduleAddress(address)
{
    ui->setupUi(this);
    setObjectName(QStringLiteral("tempCard%1").arg(address));
    setTitle(QStringLiteral("Module %1 · temperature").arg(address));
    connect(&source, &LabSource::temperatureSampled, this, &TempCard::sampled);
}

TempCard::~TempCard()
{
    delete ui;
}

void TempCard::sampled(quint8 address, const QDateTime &timeUtc, const ZR7TDM0V1_Data_t &r)
{
    if (address != moduleAddress)
        return;
    // Set for a blanked sample too: the age line tells whether the module answers, not whether its
    // values are usable.
    haveReading = true;
    const CommutatorSettle::State state = commutators.take(address, timeUtc, r);
    if (state != CommutatorSettle::State::Measuring) {
        // 0 K and 0 mbar from a switched-off sensor, and what a sensor just
        // switched on reads, are no readings.
        for (QLabel *value : {ui->lbTemperature, ui->lbPressure, ui->lbSensorVoltage, ui->lbPressSensor})
            value->setText(QStringLiteral("—"));
    }
    if (state == CommutatorSettle::State::Settling) {
        commutatorError.clear();
        // Divided as a double, so that a settling time of 1500 ms would read 1.5 s and not 1 s.
        ui->lbCommutator->setText(QStringLiteral("on, settling: no readings for %1 s")
                                      .arg(double(CommutatorSettle::settleMs) / msPerSecond));
        return;
    }
    if (state == CommutatorSettle::State::Off) {
        ui->lbCommutator->setText(commutatorError.isEmpty()
                                      ? QStringLiteral("off: switching it on (no readings while it is off)")
                                      : QStringLiteral("off: not switched on: %1; tried again every %2 s")
                                            .arg(commutatorError)
                                            .arg(commutatorRetryMs / msPerSecond));
        // There is no timer: a retry waits for a sample that still finds the commutator off. The
        // first such sample switches at once, as sinceSwitch is not yet valid; after that a
        // command goes out only when the last one has been answered and more than
        // commutatorRetryMs has passed since it was sent.
        if (!switching && (!sinceSwitch.isValid() || sinceSwitch.hasExpired(commutatorRetryMs)))
            switchCommutatorOn();
        return;
    }
    ui->lbTemperature->setText(LabQuantities::shown(QStringLiteral("temperature_K"), double(r.temperature)));
    ui->lbPressure->setText(LabQuantities::shown(QStringLiteral("pressure_mbar"), double(r.pressure)));
    ui->lbSensorVoltage->setText(LabQuantities::shown(QStringLiteral("tempSensorVoltage_V"), double(r.tempSensorVoltage)));
    // The two inputs are subtracted in volts and shown in millivolts: 0.052 V and 0.050 V give 2
    // mV.
    ui->lbPressSensor->setText(LabQuantities::shown(
        QStringLiteral("pressSensorDifference_mV"),
        (double(r.pressSensorVoltageP) - double(r.pressSensorVoltageN)) * millivoltsPerVolt));
    commutatorError.clear();
    ui->lbCommutator->setText(QStringLiteral("on"));
}

void TempCard::switchCommutatorOn()
{
    switching = true;
    sinceSwitch.start();
    LabReply *reply = source.setCommutator(moduleAddress, true);
    // With the card as context, a reply that comes after the card is destroyed calls nothing.
    connect(reply, &LabReply::finished, this, [this, reply] {
        switching = false;
        if (reply->isOk())
            return;
        commutatorError = reply->errorText();
        emit statusMessage(QStringLiteral("Module %1: commutator not switched on: %2").arg(moduleAddress).arg(commutatorError));
    });
}

void TempCard::showAge(qint64 ageMs, bool isStale)
{
    stale = isStale;
    // The last values stay readable but greyed, so a stale card still shows what it read last.
    for (QLabel *value : {ui->lbTemperature, ui->lbPressure, ui->lbSensorVoltage, ui->lbPressSensor, ui->lbCommutator})
        value->setEnabled(!isStale);
    if (isStale) {
        ui->lbAge->setText(haveReading ? QStringLiteral("stale: last reading %1 ago").arg(LabQuantities::ageText(ageMs))
                                       : QStringLiteral("stale: no reading yet"));
        LabStyle::setStyleSheet(ui->lbAge, staleStyle);
    } else {
        ui->lbAge->setText(haveReading ? QStringLiteral("live") : QStringLiteral("waiting for the first reading"));
        LabStyle::setStyleSheet(ui->lbAge, QString());
    }
    // Through a server: its state of a live module beside the age (a stale
    // card's line has no room to spare), and its state and Status as the tip.
    const QString server = source.serverState(moduleAddress);
    if (!server.isEmpty() && !isStale && haveReading)
        ui->lbAge->setText(ui->lbAge->text() + QStringLiteral(" · ") + server);
    const QString status = source.serverStatus(moduleAddress);
    // The line break goes in only between two texts; if either is empty, the sum is just the other
    // one.
    ui->lbAge->setToolTip(server.isEmpty() || status.isEmpty() ? server + status : server + QLatin1Char('\n') + status);
}
