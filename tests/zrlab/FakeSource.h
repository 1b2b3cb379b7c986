#ifndef FAKESOURCE_H
#define FAKESOURCE_H

// A source of the workbench's tests with no unit behind it: connected, with
// the modules the test lists, the switches and pace the test gives it, and
// replies that finish from the event loop as the test says. Readings come
// when the test emits them (sspdSampled, temperatureSampled, identityRead).
// No signals of its own, so no moc: one header serves every test.

#include "zrlab/LabRamp.h"
#include "zrlab/LabReply.h"
#include "zrlab/LabSource.h"
#include "zrlab/LabSweep.h"

#include <QMap>
#include <QTimer>

namespace labtest {

// A ramp or sweep the fake refuses, from the event loop as the real ones do.
class RefusedRamp : public LabRamp
{
public:
    explicit RefusedRamp(QObject *parent) : LabRamp(parent) {}
    void start(const BiasRamp::Settings &) override { refuse(); }
    void startFrom(double, const BiasRamp::Settings &) override { refuse(); }
    void requestStop() override {}
    bool isRunning() const override { return running; }
    BiasRamp::Result result() const override { return running ? BiasRamp::Result::Running : BiasRamp::Result::Refused; }
    double setUa() const override { return 0.0; }
    QString errorText() const override { return QStringLiteral("no ramps on the fake source"); }

private:
    void refuse()
    {
        running = true;
        QTimer::singleShot(0, this, [this] {
            running = false;
            emit finished();
        });
    }
    bool running = false;
};

class RefusedSweep : public LabSweep
{
public:
    explicit RefusedSweep(QObject *parent) : LabSweep(parent) {}
    void start(const BiasSweep::Settings &) override
    {
        running = true;
        QTimer::singleShot(0, this, [this] {
            running = false;
            emit finished();
        });
    }
    void requestStop() override {}
    bool isRunning() const override { return running; }
    BiasSweep::Result result() const override { return running ? BiasSweep::Result::Running : BiasSweep::Result::Refused; }
    QString errorText() const override { return QStringLiteral("no sweeps on the fake source"); }
    QVector<BiasSweep::Point> points() const override { return {}; }
    double startUa() const override { return 0.0; }

private:
    bool running = false;
};

class FakeSource : public LabSource
{
public:
    struct SwitchCall
    {
        quint8 address;
        Switch which;
        bool on;
    };

    // What the test sets.
    QMap<quint8, ModuleKind> modules;
    QMap<quint8, Identity> identities;
    QVector<Switch> lacking;
    QString lackingWhy = QStringLiteral("the server has no such attribute");
    bool followsPace = true;
    // How the next commands end: empty for a success, else why they failed.
    QString commandFailure;
    ZR7SDM0V1_Data_t record{};

    // What the workbench asked for.
    QVector<SwitchCall> switchCalls;

    void open() override {}
    void close() override {}
    State state() const override { return State::Connected; }
    QString unitText() const override { return QStringLiteral("fake://lab"); }
    QString errorText() const override { return QString(); }
    int retryDelayMs() const override { return 0; }

    QVector<quint8> addresses() const override { return modules.keys().toVector(); }
    ModuleKind kindOf(quint8 address) const override { return modules.value(address, ModuleKind::Unknown); }
    Identity identity(quint8 address) const override { return identities.value(address); }
    QString settingsKey(quint8 address) const override { return identities.value(address).udidHex; }

    Poller::ModuleStatus status(quint8 address) const override
    {
        Poller::ModuleStatus s;
        s.address = address;
        s.kind = kindOf(address);
        return s;
    }
    qint64 elapsedMs() const override { return 0; }
    int pollIntervalMs() const override { return Poller::defaultIntervalMs; }
    // 0: the interface's own, two poll intervals.
    int silenceMs = 0;
    int longestSilenceMs() const override { return silenceMs > 0 ? silenceMs : LabSource::longestSilenceMs(); }

    LabReply *setSwitch(quint8 address, Switch which, bool on) override
    {
        switchCalls.push_back({address, which, on});
        return reply();
    }
    bool hasSwitch(Switch which) const override { return !lacking.contains(which); }
    LabReply *setCmpLevel(quint8, double) override { return reply(); }
    LabReply *setCommutator(quint8, bool) override { return reply(); }
    LabReply *readSspd(quint8) override { return reply(record); }
    LabRamp *newRamp(quint8, QObject *parent) override { return new RefusedRamp(parent); }
    LabSweep *newSweep(quint8, QObject *parent) override { return new RefusedSweep(parent); }
    bool rampsFollowCardPace() const override { return followsPace; }
    QString holderOf(quint8, const QObject * = nullptr) const override { return QString(); }
    QString whyNot(Switch which) const override { return lacking.contains(which) ? lackingWhy : QString(); }

private:
    LabReply *reply(std::optional<ZR7SDM0V1_Data_t> read = std::nullopt)
    {
        auto *r = new LabReply(this);
        const QString why = commandFailure;
        QTimer::singleShot(0, r, [r, why, read] { r->finish(why.isEmpty(), why, why.isEmpty() ? read : std::nullopt); });
        return r;
    }
};

} // namespace labtest

#endif // FAKESOURCE_H
