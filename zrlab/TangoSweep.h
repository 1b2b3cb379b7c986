#ifndef TANGOSWEEP_H
#define TANGOSWEEP_H

#include "zrlab/LabSweep.h"
#include "zrlab/TangoSource.h"

#include <QPointer>

#include <optional>

// A bias sweep that zrtango runs: the SSPD device's Sweep command with the
// settings as key=value arguments, followed through the events of
// SweepResult and the point spectra. The server ramps to the start and back
// at the device's own Step and Rate within its soft limits; whatever ends
// the points, the bias goes back there before the device leaves MOVING.
class TangoSweep : public LabSweep
{
    Q_OBJECT
public:
    TangoSweep(TangoSource &source, quint8 address, QObject *parent = nullptr);
    ~TangoSweep() override;

    // Sweep's argument for these settings, or nothing and why they cannot be
    // said to zrtango.
    static std::optional<QString> arguments(const BiasSweep::Settings &settings, QString &error);
    // A SweepResult text as a result; Running for one still under way, nothing for an unknown one.
    static std::optional<BiasSweep::Result> resultOf(const QString &text);

    void start(const BiasSweep::Settings &settings) override;
    void requestStop() override;
    bool isRunning() const override { return running; }
    BiasSweep::Result result() const override { return outcome; }
    QString errorText() const override { return lastError; }
    QVector<BiasSweep::Point> points() const override { return measured; }
    double startUa() const override { return startedAtUa; }

    // The longest a sweep waits for its module's subscriptions, which tell
    // the last sweep's points from this one's.
    static constexpr int subscribedWaitMs = 3 * TangoSource::callTimeoutMs;
    static constexpr int subscribedCheckMs = TangoSource::burstMs;

private:
    // Sends Sweep once the module's subscriptions are made.
    void send(const QString &argument, int waitedMs);
    void accepted(const QString &error);
    void updated(quint8 address);
    // Takes the points of data not taken yet; false when they are not this sweep's.
    bool takePoints(const TangoSource::SweepData &data);
    void ended(const QString &resultText);
    void finish(BiasSweep::Result result, const QString &why = QString());
    void finishLater(BiasSweep::Result result, const QString &why);

    QPointer<TangoSource> source;
    quint8 address;
    BiasSweep::Settings settings;
    QVector<double> plan;
    int forwardPoints = 0;
    bool running = false;
    BiasSweep::Result outcome = BiasSweep::Result::Running;
    QString lastError;
    QVector<BiasSweep::Point> measured;
    double startedAtUa = 0.0;
    // The sweep attributes' event counts when it was started.
    QVector<quint64> updatesAtStart;
    bool taken = false;
    bool stopAsked = false;
    bool stopSent = false;
    bool ending = false;
};

#endif // TANGOSWEEP_H
