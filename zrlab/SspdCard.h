#ifndef SSPDCARD_H
#define SSPDCARD_H

#include "drivers/ZR7SDM0V1Records.h"
#include "measure/BiasRamp.h"
#include "measure/MeasureClock.h"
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
// within the module's own limits.
class SspdCard : public QGroupBox
{
    Q_OBJECT
public:
    SspdCard(UnitLink &link, Poller &poller, quint8 address, QWidget *parent = nullptr);
    ~SspdCard() override;

    quint8 address() const { return moduleAddress; }
    // A ramp or a switch command is under way (it waits in place).
    bool isBusy() const { return busy; }
    bool isStale() const { return stale; }
    // Ramps the bias to the target within the limits, as Apply does.
    void rampTo(double targetUa);
    void stopRamp();
    // The identifier the limits are kept under; empty until it was read.
    QString udidHex() const { return udid; }
    BiasSettingsStore::Settings biasSettings() const;
    // Marks the card stale (greyed, with the age of its last reading) or live.
    void showAge(qint64 ageMs, bool isStale);

signals:
    void statusMessage(const QString &text);
    void sweepRequested(quint8 address);
    void busyChanged(bool busy);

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

private:
    enum class Switch { Short, Amplifier, Comparator };

    void sampled(quint8 address, const QDateTime &timeUtc, const ZR7SDM0V1_Data_t &record);
    void identityRead(quint8 address);
    void showReading(const ZR7SDM0V1_Data_t &record);
    void limitsEdited();
    void setBusy(bool on);
    void runRamp(double targetUa);
    void requestSwitch(Switch which, bool on);
    void runSwitch(Switch which, bool on);
    QString switchName(Switch which) const;
    QCheckBox *switchBox(Switch which) const;
    void showSwitches(quint32 status);
    void setSetPointField(double ua);
    QString moduleText() const;

    Ui::SspdCard *ui;
    UnitLink &link;
    quint8 moduleAddress;
    MeasureClock clock;
    BiasRamp *ramp = nullptr; // while one runs
    bool busy = false;
    bool stale = false;
    bool haveReading = false;
    bool setPointEdited = false;
    bool settingField = false;
    ZR7SDM0V1_Data_t last{};
    QString udid;
};

#endif // SSPDCARD_H
