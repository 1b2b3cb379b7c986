#ifndef SIMSSPDMODULE_H
#define SIMSSPDMODULE_H

#include "SimModule.h"
#include "SimNoise.h"

// The SSPD driver module: a bias current source feeding a superconducting
// detector, its voltage measurement and pulse counter, and the switches.
//
// Detector model: the detector is superconducting (no voltage but a little
// measurement noise) until the bias magnitude exceeds the critical current;
// then it switches to its normal-state resistance and stays there (latched)
// until the bias falls below the retrapping current or the short is closed.
// A closed short takes the whole bias current past the detector: 0 V, no
// counts, and the detector recovers.
//
// Counts per reading while superconducting and the counter is on, I being
// the bias magnitude (see countMean):
//   photon counts  plateauCounts / (1 + exp(-(I - halfPlateauCurrent) / plateauWidth))
//   dark counts    darkFloorCounts + darkCountsAtCritical * exp(-(Ic - I) / darkCountSlope)
// and each reading is the mean plus sqrt(mean) times seeded, roughly normal
// noise, rounded and never below 0. No counts while normal or shorted.
//
// Status word bits (power-up value: amplifier and counter on):
//   0x002 short switch (code 23)       0x040 RF key (code 25)
//   0x004 amplifier (code 24)          0x080 comparator latch (code 26)
//   0x038 comparator group, written    0x100 counter (code 27)
//         only as part of the word     0x200 auto reset (code 28)
//         (code 22)
// Code 22 replaces the whole word, including bits this model ignores.
//
// Auto reset: while it is on and the detector is latched at a bias no
// higher than the critical current, with the normal-state voltage above the
// auto-reset threshold, the module resets the detector at once and counts an
// alarm in the parameter record.
class SimSspdModule : public SimModule
{
public:
    enum StatusBit : quint32 {
        shortBit = 0x002,
        amplifierBit = 0x004,
        comparatorBits = 0x038,
        rfKeyBit = 0x040,
        cmpLatchBit = 0x080,
        counterBit = 0x100,
        autoResetBit = 0x200,
    };
    static constexpr quint32 powerUpStatus = amplifierBit | counterBit;

    static constexpr float criticalCurrent = 20e-6f;   // A
    static constexpr float retrappingCurrent = 3e-6f;  // A
    static constexpr float normalResistance = 2000.0f; // Ohm
    static constexpr float maxBiasCurrent = 100e-6f;   // A, the source's range either way

    // The count model: a detection efficiency that rises in a sigmoid to its
    // plateau below the critical current, and dark counts.
    static constexpr double plateauCounts = 5000.0;       // per reading, at full efficiency
    static constexpr double halfPlateauCurrent = 15e-6;   // A, half the plateau
    static constexpr double plateauWidth = 1e-6;          // A
    static constexpr double darkFloorCounts = 2.0;        // per reading, at any bias
    static constexpr double darkCountsAtCritical = 1000.0; // per reading, at the critical current
    static constexpr double darkCountSlope = 1.5e-6;      // A, for a factor e

    // The mean counts per reading of a superconducting detector at this bias.
    static double countMean(double biasAmperes);

    static constexpr int dataRecordSize = 16;
    static constexpr int paramRecordSize = 20;
    static constexpr int eepromRecordSize = 32;

    SimSspdModule(quint8 address, const QString &typeText, quint32 seed);

    quint32 status() const { return statusWord; }
    float current() const { return biasCurrent; }
    bool latched() const { return normalState; }
    // The detector's voltage without measurement noise.
    float voltage() const;

protected:
    std::optional<QByteArray> moduleAnswer(quint8 command, const QByteArray &data) override;
    QString deviceTypeText() const override;
    QString descriptionText() const override;

private:
    struct Measurement {
        float voltage = 0.0f;
        float counts = 0.0f;
    };

    Measurement measure();
    void setCurrent(const QByteArray &data);
    void setSwitch(quint8 command, const QByteArray &data);
    float detectorCurrent() const;
    void updateDetector();

    SimNoise noise;
    float biasCurrent = 0.0f;
    quint32 statusWord = powerUpStatus;
    bool normalState = false;
    QByteArray params;
    QByteArray eeprom;
};

#endif // SIMSSPDMODULE_H
