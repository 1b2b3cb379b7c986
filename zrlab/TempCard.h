#ifndef TEMPCARD_H
#define TEMPCARD_H

#include "drivers/ZR7TDM0V1Records.h"
#include "measure/CommutatorSettle.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QGroupBox>

class LabSource;

namespace Ui {
class TempCard;
}

// The card of one temperature module: temperature, pressure and the two
// sensor readings. The module reads 0 while its sensor commutator is off,
// so the card switches it on while the module is monitored, and shows it.
class TempCard : public QGroupBox
{
    Q_OBJECT
public:
    // A commutator that stays off is switched on again at most this often.
    static constexpr int commutatorRetryMs = 5000;

    TempCard(LabSource &source, quint8 address, QWidget *parent = nullptr);
    ~TempCard() override;

    quint8 address() const { return moduleAddress; }
    // The commutator command is out.
    bool isSwitching() const { return switching; }
    bool isStale() const { return stale; }
    void showAge(qint64 ageMs, bool isStale);

signals:
    void statusMessage(const QString &text);

private:
    void sampled(quint8 address, const QDateTime &timeUtc, const ZR7TDM0V1_Data_t &record);
    void switchCommutatorOn();

    Ui::TempCard *ui;
    LabSource &source;
    quint8 moduleAddress;
    bool haveReading = false;
    bool stale = false;
    CommutatorSettle commutators;
    bool switching = false;
    // Why the last commutator command failed; empty once it is on.
    QString commutatorError;
    QElapsedTimer sinceSwitch;
};

#endif // TEMPCARD_H
