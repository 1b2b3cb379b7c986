#ifndef DIRECTSOURCE_H
#define DIRECTSOURCE_H

#include "zrlab/LabSource.h"

#include <QHostAddress>

class Poller;
class UnitLink;
class UnitReply;

// The workbench on the unit itself: a UnitLink to its TCP service and a
// Poller reading every module, both owned here. The commands are the link's
// requests as the cards made them: a switch by its own write code (the
// comparator's by reading the status word and writing it back), the
// comparator level written and read back, the commutator, a data record.
// Ramps and sweeps are the measurement layer's, on the shared clock.
class DirectSource : public LabSource
{
    Q_OBJECT
public:
    DirectSource(const QHostAddress &host, quint16 port, QObject *parent = nullptr);
    ~DirectSource() override;

    // What only the direct link has (tests, direct-only features).
    UnitLink &unitLink() const { return *link; }
    Poller &poller() const { return *modulePoller; }

    void open() override;
    void close() override;
    State state() const override;
    QString unitText() const override;
    QString errorText() const override;
    int retryDelayMs() const override;

    QVector<quint8> addresses() const override;
    ModuleKind kindOf(quint8 address) const override;
    Identity identity(quint8 address) const override;
    QString settingsKey(quint8 address) const override;

    Poller::ModuleStatus status(quint8 address) const override;
    qint64 elapsedMs() const override;
    int pollIntervalMs() const override;

    LabReply *setSwitch(quint8 address, Switch which, bool on) override;
    bool hasSwitch(Switch) const override { return true; }
    LabReply *setCmpLevel(quint8 address, double volts) override;
    LabReply *setCommutator(quint8 address, bool on) override;
    LabReply *readSspd(quint8 address) override;
    LabRamp *newRamp(quint8 address, QObject *parent) override;
    LabSweep *newSweep(quint8 address, QObject *parent) override;
    bool rampsFollowCardPace() const override { return true; }
    QString holderOf(quint8 address, const QObject *own = nullptr) const override;
    QString whyNot(Switch) const override { return QString(); }

private:
    // A reply that finishes with the write's outcome.
    LabReply *finishOnAnswer(UnitReply *write);
    void writeStatus(LabReply *reply, quint8 address, bool comparatorOn, UnitReply *read);

    UnitLink *link;
    Poller *modulePoller;
};

#endif // DIRECTSOURCE_H
