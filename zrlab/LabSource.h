#ifndef LABSOURCE_H
#define LABSOURCE_H

#include "drivers/ZR7SDM0V1Records.h"
#include "drivers/ZR7TDM0V1Records.h"
#include "measure/Poller.h"
#include "modulelist/ModuleKind.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVector>

class LabRamp;
class LabReply;
class LabSweep;

// Where the workbench's modules come from and where its commands go: the
// unit itself over the direct link (DirectSource), or the devices of a
// zrtango server (TangoSource). The cards, the trends, the log and the
// sweep window see only this, never which one it is.
//
// Readings come as signals, each module on its own, about once per poll
// interval; a module that has not answered for Poller::staleIntervals
// intervals (on Tango: whose attributes read INVALID) is stale. Commands
// return at once with a reply or procedure that finishes from the event
// loop; nothing here waits in place.
class LabSource : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Disconnected, // not opened, or closed
        Connecting,   // the first attempt
        Connected,
        Lost,         // waiting for the next attempt
        Reconnecting, // an attempt after a loss
    };
    Q_ENUM(State)

    // The switches of an SSPD module, in the order of its card.
    enum class Switch { Short, Amplifier, Comparator, RfKey, CmpLatch, Counter, ModuleAutoReset };
    Q_ENUM(Switch)

    // What a module says it is; empty texts until it was read.
    struct Identity
    {
        QString udidHex;
        QString description;
        QString firmware;
        // The module's type as the unit lists it ("ZR7SDM0V1"); empty when not known.
        QString typeText;
        // The SSPD module's comparator reference level, V, once hasCmpLevel.
        double cmpLevel = 0.0;
        bool hasCmpLevel = false;
    };

    explicit LabSource(QObject *parent = nullptr) : QObject(parent) {}

    // Connects (and keeps reconnecting) and starts reading the modules.
    virtual void open() = 0;
    virtual void close() = 0;
    virtual State state() const = 0;
    bool isConnected() const { return state() == State::Connected; }
    // "192.168.1.10:9876", "tango://host:10000/zr/lab1"
    virtual QString unitText() const = 0;
    // Why the last attempt failed; empty after a success.
    virtual QString errorText() const = 0;
    // The pause before the attempt that is due while Lost.
    virtual int retryDelayMs() const = 0;

    // The modules listed now, in bus order, and what each is.
    virtual QVector<quint8> addresses() const = 0;
    virtual ModuleKind kindOf(quint8 address) const = 0;
    virtual Identity identity(quint8 address) const = 0;
    // What the card's own settings (limits, rate, step) are kept under:
    // the module's identifier, or on Tango its device's name; empty until known.
    virtual QString settingsKey(quint8 address) const = 0;

    // The module's last reading and whether it is stale; lastAnswerMs on
    // elapsedMs()'s clock.
    virtual Poller::ModuleStatus status(quint8 address) const = 0;
    bool isStale(quint8 address) const { return status(address).stale; }
    virtual qint64 elapsedMs() const = 0;
    virtual int pollIntervalMs() const = 0;
    // A live module brings a reading at least this often: a longer silence
    // in its readings is a gap in its trend, never a line across.
    virtual int longestSilenceMs() const { return Poller::staleIntervals * pollIntervalMs(); }

    // Commands. Each reply finishes once; see LabReply.
    virtual LabReply *setSwitch(quint8 address, Switch which, bool on) = 0;
    // False for a switch this source cannot set; whyNot() says why.
    virtual bool hasSwitch(Switch which) const = 0;
    virtual LabReply *setCmpLevel(quint8 address, double volts) = 0;
    virtual LabReply *setCommutator(quint8 address, bool on) = 0;
    // Reads the SSPD module's data record now; the reply carries it.
    virtual LabReply *readSspd(quint8 address) = 0;
    // The ramp and the sweep of one module, not started yet, children of parent.
    virtual LabRamp *newRamp(quint8 address, QObject *parent) = 0;
    virtual LabSweep *newSweep(quint8 address, QObject *parent) = 0;
    // Whether ramps follow the card's rate and step (false: the server's own).
    virtual bool rampsFollowCardPace() const = 0;
    // Who else holds the module's bias, in words ("a sweep", "another ramp");
    // empty when nobody does or only own does.
    virtual QString holderOf(quint8 address, const QObject *own = nullptr) const = 0;
    // How a server between the workbench and the unit sees the module, in
    // a few words ("zrtango: ALARM"), and its own account of it (a device's
    // Status); both empty on the direct link.
    virtual QString serverState(quint8 address) const
    {
        Q_UNUSED(address)
        return QString();
    }
    virtual QString serverStatus(quint8 address) const
    {
        Q_UNUSED(address)
        return QString();
    }
    // Why a control is missing on this source, for its tooltip.
    virtual QString whyNot(Switch which) const = 0;

signals:
    void stateChanged();
    void modulesChanged();
    // timeUtc is when the reading was taken.
    void sspdSampled(quint8 address, const QDateTime &timeUtc, const ZR7SDM0V1_Data_t &record);
    void temperatureSampled(quint8 address, const QDateTime &timeUtc, const ZR7TDM0V1_Data_t &record);
    void staleChanged(quint8 address, bool stale);
    // Identity and parameters were read (again).
    void identityRead(quint8 address);
    // About once an interval: the moment to show or log the readings again
    // (Poller::refreshed).
    void refreshed();
    // A ramp or sweep on a module began or ended (holderOf changed).
    void holdersChanged(quint8 address);
};

#endif // LABSOURCE_H
