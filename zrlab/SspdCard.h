#ifndef SSPDCARD_H
#define SSPDCARD_H

#include "drivers/ZR7SDM0V1Records.h"
#include "measure/BiasRamp.h"
#include "measure/UnitReply.h"
#include "zrlab/BiasSettingsStore.h"

#include <QDateTime>
#include <QGroupBox>

class Poller;
class QCheckBox;
class UnitLink;

namespace Ui {
class SspdCard;
}

// The card of one SSPD driver module: its readings, the detector's state,
// its switches as the module reports them, and bias control through ramps
// within the module's own limits. Ramps and switch commands run on the
// link's replies; the card's controls are off while one of its own is under
// way. A card deleted meanwhile takes its ramp with it and simply never
// hears the replies still out.
class SspdCard : public QGroupBox
{
    Q_OBJECT
public:
    SspdCard(UnitLink &link, Poller &poller, quint8 address, QWidget *parent = nullptr);
    ~SspdCard() override;

    quint8 address() const { return moduleAddress; }
    bool isRamping() const { return ramp != nullptr; }
    // How the last ramp ended; Running while one runs or before the first.
    BiasRamp::Result lastRampResult() const { return lastResult; }
    // A switch command (and the reading after it) is out.
    bool isSwitching() const { return switching; }
    bool isStale() const { return stale; }
    bool hasReading() const { return haveReading; }
    // The module's last reading: its bias in uA and whether it is latched.
    double currentUa() const;
    bool isLatched() const;
    // The bias changed while the module did not answer (the unit restarted):
    // what it was and what it read when it came back; empty when not.
    QString biasAlarm() const { return alarm; }
    // Ramps the bias to the target within the limits, as Apply does; returns
    // at once, rampEnded() tells the end.
    void rampTo(double targetUa);
    // Resets a latched detector: short on, BiasSweep::defaultResetShortMs,
    // short off, then the module is read; resetEnded() tells the end.
    void resetDetector();
    // Ends the ramp at its next step (the bias stays at the last one set).
    void stopRamp();
    // Ends the ramp now, where it is: nothing more is written.
    void dropRamp();
    // The identifier the limits are kept under; empty until it was read.
    QString udidHex() const { return udid; }
    BiasSettingsStore::Settings biasSettings() const;
    // The card's limits as they are when asked, for ramps and sweeps that
    // must follow an edit while they run.
    RampPlan::LimitsSource limitsSource() const;
    // Who else holds the module's bias ("a sweep"); empty when nobody or
    // the card's own ramp.
    QString heldBy() const;
    // Enables what may be used now: off while another holds the module,
    // while the module is stale, and while a command of the card is out.
    void updateControls();
    // Marks the card stale (greyed, with the age of its last reading) or live.
    void showAge(qint64 ageMs, bool isStale);

signals:
    void statusMessage(const QString &text);
    void sweepRequested(quint8 address);
    // The ramp ended; lastRampResult() tells how.
    void rampEnded();
    void switchEnded(bool answered);
    void resetEnded(bool superconducting);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_pbApply_clicked();
    void on_pbRampZero_clicked();
    void on_pbStop_clicked();
    void on_pbSweep_clicked();
    void on_cbShort_clicked(bool checked);
    void on_cbAmplifier_clicked(bool checked);
    void on_cbComparator_clicked(bool checked);
    void on_pbReset_clicked();

private:
    enum class Switch { Short, Amplifier, Comparator };

    void sampled(quint8 address, const QDateTime &timeUtc, const ZR7SDM0V1_Data_t &record);
    void identityRead(quint8 address);
    void showReading(const ZR7SDM0V1_Data_t &record);
    void limitsEdited();
    // A ramp or a switch command of this card is under way.
    bool commandOut() const { return ramp || switching; }
    void rampFinished(BiasRamp *running);
    void requestSwitch(Switch which, bool on);
    void awaitSwitch(Switch which, bool on, UnitReply *write);
    void switchWritten(Switch which, bool on, UnitOutcome outcome);
    void endSwitch(Switch which, bool on, UnitOutcome outcome);
    QString switchName(Switch which) const;
    QCheckBox *switchBox(Switch which) const;
    void showSwitches(quint32 status);
    void resetReleased(UnitReply *write);
    void setSetPointField(double ua);
    QString moduleText() const;

    Ui::SspdCard *ui;
    UnitLink &link;
    quint8 moduleAddress;
    BiasRamp *ramp = nullptr; // while one runs; a child of the card
    BiasRamp::Result lastResult = BiasRamp::Result::Running;
    bool switching = false;
    bool stale = false;
    bool haveReading = false;
    bool setPointEdited = false;
    bool settingField = false;
    ZR7SDM0V1_Data_t last{};
    QString udid;
    // The module went stale with this bias; checked at its next reading.
    bool awayWithBias = false;
    double awayUa = 0.0;
    QString alarm;
};

#endif // SSPDCARD_H
