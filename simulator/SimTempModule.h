#ifndef SIMTEMPMODULE_H
#define SIMTEMPMODULE_H

#include "SimModule.h"
#include "SimNoise.h"

// The temperature module: a resistive temperature sensor fed with a settable
// current, a bridge pressure sensor, the commutator that connects both to the
// measuring inputs, six stored coefficient pairs and a 100-entry table.
//
// Every reading of a measured value (codes 16, 17, 18, 21, 22, 23) is a new
// measurement: the temperature near 4.2 K and the pressure near 1013 mbar
// drift along slow sines of the measurement count and carry a little noise
// from the module's seeded generator, so a run is repeatable for a given seed.
// With the commutator off (its power-up state) the inputs see only noise and
// the module reports temperature and pressure as 0; with no sensor current it
// cannot tell the temperature and reports 0 as well.
//
// The table holds a calibration curve at power-up: entry i is the sensor
// voltage at the power-up current, then the temperature in kelvin.
class SimTempModule : public SimModule
{
public:
    static constexpr int dataRecordSize = 28;
    static constexpr int eepromRecordSize = 48;
    static constexpr int tableEntries = 100;
    static constexpr int tableEntrySize = 8;
    // The largest chunk whose answer fits one frame (31 * 8 = 248 bytes).
    static constexpr int maxChunkEntries = 31;

    static constexpr float nominalTemperature = 4.2f;  // K
    static constexpr float nominalPressure = 1013.25f; // mbar
    static constexpr float powerUpSensorCurrent = 10e-6f; // A
    static constexpr float maxSensorCurrent = 100e-6f;    // A

    SimTempModule(quint8 address, const QString &typeText, quint32 seed);

    bool commutatorOn() const { return commutator; }
    float sensorCurrent() const { return sensorCurrentValue; }
    // All 100 entries, 800 bytes, as stored.
    QByteArray table() const { return tableBytes; }

protected:
    std::optional<QByteArray> moduleAnswer(quint8 command, const QByteArray &data) override;
    QString deviceTypeText() const override;
    QString descriptionText() const override;

private:
    struct Reading {
        float temperature = 0.0f;
        float pressure = 0.0f;
        float tempSensorVoltage = 0.0f;
        float pressSensorVoltageP = 0.0f;
        float pressSensorVoltageN = 0.0f;
    };

    Reading measure();
    QByteArray dataRecord(const Reading &r) const;
    void setSensorCurrent(const QByteArray &data);
    QByteArray tableAnswer(quint8 command, const QByteArray &data);

    SimNoise noise;
    quint64 measurements = 0;
    double temperaturePhase = 0.0;
    double pressurePhase = 0.0;
    float sensorCurrentValue = powerUpSensorCurrent;
    bool commutator = false;
    QByteArray eeprom;
    QByteArray tableBytes;
};

#endif // SIMTEMPMODULE_H
