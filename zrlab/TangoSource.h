#ifndef TANGOSOURCE_H
#define TANGOSOURCE_H

#include "zrlab/LabSource.h"
#include "zrlab/TangoRecords.h"
#include "zrlab/TangoTarget.h"

#include <QElapsedTimer>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class QTimer;
class TangoCaller;

// The workbench through zrtango's devices: zr/FAMILY/unit lists the module
// devices, and each module's readings come as the change events the server
// pushes (no polling of our own). Every Tango call runs on a TangoCaller's
// thread; events come back through it too, so everything here happens on
// the GUI thread, from its event loop.
//
// A module's events of one publishing come a few milliseconds apart: they
// are gathered for burstMs and make one record, so that a record never
// mixes readings of two publishings. A module is stale while any of its
// readings reads INVALID, its device is FAULT or UNKNOWN, its events fail
// or the server is lost, and fresh again only with a whole reading.
class TangoSource : public LabSource
{
    Q_OBJECT
public:
    // Where the devices are: the Tango host and the family.
    using Target = TangoTarget;

    // Tango's client calls give up after this; a server that takes longer is lost.
    static constexpr int callTimeoutMs = 3000;
    // The events of one publishing, gathered into one record.
    static constexpr int burstMs = 40;
    // How often the unit device is asked whether the server still answers.
    static constexpr int livenessCheckMs = 2000;
    // The pauses before the next attempt after a loss: doubling up to the last.
    static constexpr int firstRetryMs = 500;
    static constexpr int maxRetryMs = 4000;
    static constexpr int defaultPollIntervalMs = Poller::defaultIntervalMs;
    static constexpr int periodicEventMs = 1000;

    // tango://HOST:PORT/zr/FAMILY[/DEVICE][#dbase=no]; without #dbase=no the
    // database at HOST:PORT names the devices.
    static std::optional<Target> parseUrl(const QString &url, QString &error);
    // zrlab --tango FAMILY, with the database TANGO_HOST names.
    static std::optional<Target> ofFamily(const QString &family, const QString &tangoHostEnv, QString &error);
    // The full name a client gives a device: member "unit", "sspd3".
    static QString deviceUrl(const Target &target, const QString &member);

    // What the module's device shows, for the ramp and the sweep.
    enum class DeviceState { Unknown, On, Moving, Alarm, Fault, Other };
    Q_ENUM(DeviceState)

    static constexpr int sweepColumns = 8;
    // Where SweepCurrentRead's count is in SweepData::updates.
    static constexpr int currentReadColumn = 7;
    // The device's last sweep, as its spectra and SweepResult last came.
    struct SweepData
    {
        QVector<double> currentUa, voltageMv, voltageStdMv, counts, countsStd;
        QVector<int> states;
        // The mean current read at each point; a server before it has none.
        QVector<double> currentReadUa;
        bool hasCurrentRead = false;
        QString result;
        // How many events each of SweepResult, the six spectra and
        // SweepCurrentRead brought, in that order: which of them are the new sweep's.
        QVector<quint64> updates = QVector<quint64>(sweepColumns, 0);
    };

    explicit TangoSource(const Target &target, QObject *parent = nullptr);
    ~TangoSource() override;

    Target target() const { return where; }

    void open() override;
    void close() override;
    State state() const override { return linkState; }
    QString unitText() const override;
    QString errorText() const override { return lastError; }
    int retryDelayMs() const override;

    QVector<quint8> addresses() const override;
    ModuleKind kindOf(quint8 address) const override;
    Identity identity(quint8 address) const override;
    QString settingsKey(quint8 address) const override;

    Poller::ModuleStatus status(quint8 address) const override;
    qint64 elapsedMs() const override;
    int pollIntervalMs() const override { return defaultPollIntervalMs; }
    // A value that stands still comes with Tango's periodic event, once a
    // periodicEventMs (its default event period), give or take a poll.
    int longestSilenceMs() const override { return periodicEventMs + defaultPollIntervalMs; }

    LabReply *setSwitch(quint8 address, Switch which, bool on) override;
    bool hasSwitch(Switch which) const override;
    LabReply *setCmpLevel(quint8 address, double volts) override;
    LabReply *setCommutator(quint8 address, bool on) override;
    LabReply *readSspd(quint8 address) override;
    LabRamp *newRamp(quint8 address, QObject *parent) override;
    LabSweep *newSweep(quint8 address, QObject *parent) override;
    bool rampsFollowCardPace() const override { return false; }
    QString holderOf(quint8 address, const QObject *own = nullptr) const override;
    QString whyNot(Switch which) const override;

    // For TangoRamp and TangoSweep.
    DeviceState deviceState(quint8 address) const;
    // "zrtango: MOVING", and the device's Status as read at its last change of state.
    QString serverState(quint8 address) const override;
    QString serverStatus(quint8 address) const override;
    SweepData sweepData(quint8 address) const;
    // The ramp or sweep of ours that runs on the module (none: nullptr).
    void setProcedure(quint8 address, QObject *procedure);
    // done(empty, or why it failed), here, unless context is gone by then.
    using Done = std::function<void(const QString &error)>;
    // A double or a bool.
    void writeAttribute(quint8 address, const QString &name, const QVariant &value, QObject *context, Done done);
    // Without an argument, or with a string or a double.
    void runCommand(quint8 address, const QString &name, const QVariant &argument, QObject *context, Done done);
    void readStatus(quint8 address, QObject *context, std::function<void(const QString &status)> done);
    void readSweep(quint8 address, QObject *context, std::function<void(const SweepData &data, const QString &error)> done);

signals:
    // After the events of a burst of the module's were taken in (readings,
    // state, sweep), and after it went stale.
    void moduleUpdated(quint8 address);

private:
    struct Link;
    struct Event;
    class Relay;
    // What the server's devices serve of what not every zrtango serves, as
    // asked at connect; while unknown, as a server that serves it.
    struct Served
    {
        bool sspdKnown = false;
        QStringList sspdAttributes;
        bool commutatorKnown = false;
        bool commutatorWritable = false;
    };
    // Caller's thread: asks one device of each kind asked for.
    static Served servedBy(const Target &target, const QStringList &devices, bool askSspd, bool askTemp);
    void askServed(bool sspd, bool temp);
    bool servesSweepCurrentRead() const;
public:
    // The module's subscriptions are all made, so every attribute's first
    // event (the value it had before) has been taken: what comes next is news.
    bool isSubscribed(quint8 address) const;
private:
    using Value = TangoRecords::Value;
    struct Module
    {
        quint64 serial = 0;
        quint8 address = 0;
        ModuleKind kind = ModuleKind::Unknown;
        QString device;
        bool subscribing = false;
        bool subscribed = false;
        QVector<Value> values;
        bool failed = false; // an error event, or the subscription failed
        bool dataChanged = false;
        bool pending = false;
        Poller::ModuleStatus status;
        Identity identity;
        SweepData sweep;
        QPointer<QObject> procedure;
        // Held by a ramp or sweep: the device's Holder, or without one MOVING.
        bool moving = false;
        bool holderKnown = false;
        QString holder;
        QString holderShown;
        // The state whose Status was asked for last, and that Status.
        std::optional<DeviceState> statusOf;
        QString statusText;
    };

    void setState(State next, const QString &error = QString());
    void attempt();
    void connected(const QStringList &devices);
    void lost(const QString &why);
    void checkLiveness();
    void applyDevices(const QStringList &devices);
    void subscribe(Module &module);
    void eventArrived(const Event &event);
    void unitEvent(const Event &event);
    void flush();
    void flushModule(Module &module);
    void dropSubscriptions();
    LabReply *failLater(const QString &why);
    Module *sspdModule(quint8 address);
    const Module *moduleAt(quint8 address) const;

    Target where;
    Served served;
    bool servedAsking = false;
    bool servedSspdAsked = false;
    bool servedTempAsked = false;
    // The module devices the server listed last.
    QStringList latestDevices;
    State linkState = State::Disconnected;
    QString lastError;
    int attempts = 0;
    bool pinging = false;
    quint64 epoch = 0;
    quint64 nextSerial = 1;
    QMap<quint8, Module> modules;
    std::shared_ptr<Link> link;
    TangoCaller *caller;
    QTimer *burstTimer;
    QTimer *refreshTimer;
    QTimer *livenessTimer;
    QTimer *retryTimer;
    QElapsedTimer clock;
};

#endif // TANGOSOURCE_H
