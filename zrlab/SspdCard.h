#ifndef SSPDCARD_H
#define SSPDCARD_H

#include "drivers/ZR7SDM0V1Records.h"
#include "measure/BiasRamp.h"
#include "zrlab/BiasSettingsStore.h"
#include "zrlab/LabSource.h"

#include <QDateTime>
#include <QGroupBox>
#include <QVector>

#include <optional>

class LabRamp;
class LabReply;
class QCheckBox;

namespace Ui {
class SspdCard;
}

// The card of one SSPD driver module: its readings, the detector's state,
// its switches and comparator level as the module reports them, and bias
// control through ramps within the module's own limits. Ramps and switch
// commands run on the source's replies; the card's controls are off while one
// of its own is under way. A card deleted meanwhile takes its ramp with it
// and simply never hears the replies still out.
//
// When asked to (per module, off by default), the card resets a detector it
// sees latched by itself: short on, the bias to 0 (or the limit nearest to
// it) under the short, short off, then a ramp back to where the bias was, at
// the card's rate and step, stopping should the detector latch again; after
// autoResetAttempts such latches in a row it leaves the short on.
class SspdCard : public QGroupBox
{
    Q_OBJECT
public:
    // Latches in a row on the way back before the card leaves the short on.
    static constexpr int autoResetAttempts = 3;

    // The module's switches, in the order of the card.
    using Switch = LabSource::Switch;
    // The rate and step boxes' tooltip when the source ramps at its own pace.
    static QString serverPaceText() { return QStringLiteral("ramps go at the server's own rate and step"); }

    SspdCard(LabSource &source, quint8 address, QWidget *parent = nullptr);
    ~SspdCard() override;

    quint8 address() const { return moduleAddress; }
    bool isRamping() const { return ramp != nullptr; }
    // How the last ramp ended; Running while one runs or before the first.
    BiasRamp::Result lastRampResult() const { return lastResult; }
    // A switch command (and the reading after it) is out, or the automatic
    // reset is between its steps.
    bool isSwitching() const { return switching || autoReset.active; }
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
    // The card resets a latched detector by itself (remembered per module).
    bool resetsOnLatch() const;
    bool isAutoResetting() const { return autoReset.active; }
    // Ends the ramp at its next step (the bias stays at the last one set),
    // and an automatic reset with it.
    void stopRamp();
    // Ends the ramp now, where it is: nothing more is written, also by an
    // automatic reset under way.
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
    // The comparator level the module reported last; NaN until it did.
    double comparatorLevel() const { return cmpLevel; }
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
    // An automatic reset ended: superconducting back where the bias was, or not.
    void autoResetEnded(bool superconducting);
    // The module came back with another bias than it had (the unit restarted).
    void biasChangedWhileAway(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What the card's message line says: kept until replaced, gone when the
    // module answers again after it was stale, or kept until a bias is set.
    enum class Message { Info, Fault, Alarm };

    // The automatic reset of one latch: where the bias goes back to, which
    // latch in a row this is, and its phase.
    struct AutoReset
    {
        enum class Phase { ShortOn, Down, ShortOff, Back, GiveUp };
        bool active = false;
        // A stop was asked for; the next step ends the run.
        bool stopAsked = false;
        // Tells the steps of an older run, or of a dropped one, from this one's.
        quint64 run = 0;
        Phase phase = Phase::ShortOn;
        double backUa = 0.0;
        int attempt = 0;
        // The latch that started a run is not answered twice; a reading
        // that is not normal ends it.
        bool latchSeen = false;
    };

    void sampled(quint8 address, const QDateTime &timeUtc, const ZR7SDM0V1_Data_t &record);
    void identityRead(quint8 address);
    void showReading(const ZR7SDM0V1_Data_t &record);
    void limitsEdited();
    // A ramp, a switch command or an automatic reset of this card is under way.
    bool commandOut() const { return ramp || switching || autoReset.active; }
    void startRamp(double targetUa, bool stopWhenNormal);
    void rampFinished(LabRamp *running);
    void requestSwitch(Switch which, bool on);
    // failure: why the write did not go through; none when it did.
    void switchWritten(Switch which, bool on, const std::optional<QString> &failure);
    // readBackFailure: why the module's report after the write was not
    // read (the next reading shows the switch then); none when it was.
    void endSwitch(Switch which, bool on, const std::optional<QString> &failure,
                   const std::optional<QString> &readBackFailure = std::nullopt);
    QCheckBox *switchBox(Switch which) const;
    void showSwitches(quint32 status);
    // off: the release of the short; null when the short was not switched on.
    void resetReleased(const LabReply *off);
    void cmpLevelEdited();
    void cmpLevelWritten(const LabReply *write, double level);
    void showCmpLevel(double level);
    void setMore(bool shown);
    void setSetPointField(double ua);
    void setMessage(const QString &text, Message kind = Message::Info);
    QString moduleText() const;

    // The automatic reset's steps; each checks that its run still stands.
    void resetOnLatchToggled(bool on);
    void maybeAutoReset();
    void autoResetShortOn();
    void autoResetDown();
    void autoResetShortOff();
    void autoResetBack();
    void autoResetRampEnded(BiasRamp::Result result, const QString &error, double atUa);
    void autoResetGiveUp(double atUa);
    bool autoResetGoesOn(quint64 run);
    void endAutoReset(bool superconducting, const QString &text, Message kind);
    // The lowest bias the limits allow in magnitude: 0 when they hold it.
    double nearestToZero() const;

    Ui::SspdCard *ui;
    LabSource &source;
    quint8 moduleAddress;
    QVector<QCheckBox *> switchBoxes; // by Switch
    LabRamp *ramp = nullptr; // while one runs; a child of the card
    BiasRamp::Result lastResult = BiasRamp::Result::Running;
    bool switching = false;
    bool stale = false;
    bool haveReading = false;
    bool setPointEdited = false;
    bool settingField = false;
    ZR7SDM0V1_Data_t last{};
    double cmpLevel;
    QString udid;
    // The module went stale with this bias; checked at its next reading.
    bool awayWithBias = false;
    double awayUa = 0.0;
    QString alarm;
    Message messageKind = Message::Info;
    AutoReset autoReset;
};

#endif // SSPDCARD_H
