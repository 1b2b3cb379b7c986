#ifndef TANGORAMP_H
#define TANGORAMP_H

#include "zrlab/LabRamp.h"

#include <QPointer>

class QTimer;
class TangoSource;

// A bias ramp that zrtango runs: a write of the SSPD device's Current to the
// target, which the server ramps at its own Step and Rate within its soft
// limits, followed through the device's Current and State events. Done once
// the device has left MOVING with the module at the target; NoAnswer or
// Mismatch when it goes to ALARM (Status says why) or nothing comes within
// the fault deadline; Stopped after requestStop(), the Stop command.
class TangoRamp : public LabRamp
{
    Q_OBJECT
public:
    // How long the device may read another current than the target after
    // its ramp ended before that counts as a mismatch: a few readings.
    static constexpr int settleGraceMs = 2500;

    TangoRamp(TangoSource &source, quint8 address, QObject *parent = nullptr);
    ~TangoRamp() override;

    void start(const BiasRamp::Settings &settings) override;
    void startFrom(double startUa, const BiasRamp::Settings &settings) override;
    void requestStop() override;
    bool isRunning() const override { return running; }
    BiasRamp::Result result() const override { return outcome; }
    double setUa() const override { return lastUa; }
    QString errorText() const override { return lastError; }

private:
    void run(double startUa);
    void written(const QString &error);
    void sampled(quint8 address, const QDateTime &timeUtc, const ZR7SDM0V1_Data_t &record);
    void updated(quint8 address);
    void staleChanged(quint8 address, bool stale);
    void alarmed();
    void timedOut();
    void settled();
    void finish(BiasRamp::Result result, const QString &why = QString());
    void finishLater(BiasRamp::Result result, const QString &why);

    QPointer<TangoSource> source;
    quint8 address;
    BiasRamp::Settings settings;
    bool running = false;
    BiasRamp::Result outcome = BiasRamp::Result::Running;
    QString lastError;
    double fromUa = 0.0;
    double lastUa = 0.0;
    int steps = 1;
    int lastStep = 0;
    // The write was taken; the device was seen MOVING since; a stop was asked.
    bool accepted = false;
    bool sawMoving = false;
    // A reading came after the write.
    bool sampledSince = false;
    bool stopAsked = false;
    bool stopSent = false;
    bool readingStatus = false;
    QTimer *deadline;
    QTimer *settling;
};

#endif // TANGORAMP_H
