/*
 * Answers the temperature module's command codes from a small model of the sensor, the pressure
 * bridge and their wiring. moduleAnswer picks the case: codes that return measured values run
 * measure(), which advances the measurement count and draws noise, while the others read or change
 * the settings, the EEPROM record or the table. Writes of the wrong size are ignored but still get
 * the same empty answer as accepted ones, so a client has to read back to know. The constructor
 * draws the drift phases before any measurement, which makes the sequence of requests and the seed
 * together determine the readings.
 */
#include "SimTempModule.h"

#include "SimBytes.h"

#include <cmath>

using namespace SimBytes;

namespace {

enum TempCode : quint8 {
    codeData = 16,
    codeTemperature = 17,
    codePressure = 18,
    codeSensorCurrent = 19,
    codeSetSensorCurrent = 20,
    codeTempSensorVoltage = 21,
    codePressSensorVoltageP = 22,
    codePressSensorVoltageN = 23,
    codeCommutator = 24,
    codeSetCommutator = 25,
    codeEeprom = 26,
    codeSetEeprom = 27,
    codeFirstPair = 28, // 28, 30, ..., 38 read; the next code writes
    codeLastPair = 39,
    codeReadTable = 40,
    codeWriteTable = 41,
};

constexpr int valueSize = 4;
constexpr int pairSize = 8;
constexpr int switchDataSize = 1;
constexpr int chunkHeaderSize = 2; // start index, entry count
constexpr double twoPi = 6.283185307179586;

// Temperature sensor: R(T) = sensorResistanceAtNominal * (4.2 K / T)^sensorExponent.
constexpr double sensorResistanceAtNominal = 125e3; // Ohm
constexpr double sensorExponent = 1.5;
constexpr double minSensorCurrent = 1e-7; // A, below it the temperature is unknown

// Pressure bridge: both outputs sit at half the excitation, apart by the
// pressure times the sensitivity.
constexpr double bridgeCommonMode = 2.5;   // V
constexpr double bridgeSensitivity = 1e-5; // V per mbar

// Drift, in measurements (a panel polling every 500 ms makes about ten
// minutes of one temperature period), and noise.
constexpr double temperatureDrift = 0.05; // K
constexpr double temperatureDriftPeriod = 1200.0;
constexpr double temperatureNoise = 0.002; // K
constexpr double pressureDrift = 2.0;      // mbar
constexpr double pressureDriftPeriod = 2000.0;
constexpr double pressureNoise = 0.05; // mbar
constexpr double sensorInputNoise = 10e-6; // V
constexpr double bridgeInputNoise = 0.5e-6; // V, at each bridge output (0.05 mbar)

// Power-up table: temperatures from tableLowest to tableHighest, spaced evenly
// in their logarithm.
constexpr double tableLowest = 1.5;   // K
constexpr double tableHighest = 300.0; // K

// Factory conversion constants: gain and offset of the sensor current ADC and
// DAC, the sensor voltage, both bridge outputs and the pressure.
constexpr float factoryConstants[12] = {
    1.53e-9f, 0.0f, 6.5e8f, -3.0f, 7.63e-5f, 1.2e-4f,
    7.63e-5f, -0.8e-4f, 7.63e-5f, 0.5e-4f, 1.0e5f, 0.0f,
};

double sensorResistance(double temperature)
{
    return sensorResistanceAtNominal * std::pow(SimTempModule::nominalTemperature / temperature, sensorExponent);
}

} // namespace

SimTempModule::SimTempModule(quint8 address, const QString &typeText, quint32 seed)
    : SimModule(address, typeText, seed), noise(SimNoise::moduleSeed(seed, address))
{
    // The phases take the first two draws of the generator; moving them or adding a draw before
    // them changes the readings a given seed produces.
    temperaturePhase = twoPi * noise.unit();
    pressurePhase = twoPi * noise.unit();

    // Twelve floats of 4 bytes make the 48 bytes of eepromRecordSize, which is also six pairs of 8
    // bytes for the pair codes.
    for (const float c : factoryConstants)
        eeprom.append(floatBytes(c));

    tableBytes.reserve(tableEntries * tableEntrySize);
    for (int i = 0; i < tableEntries; ++i) {
        // Entry 0 is 1.5 K and entry 99 is 300 K, each about 5.5 % above the one before
        // (200^(1/99)). The cast to double keeps the exponent from being an integer division,
        // which would give 0 for all but the last entry.
        const double t = tableLowest * std::pow(tableHighest / tableLowest, double(i) / (tableEntries - 1));
        tableBytes.append(floatBytes(static_cast<float>(powerUpSensorCurrent * sensorResistance(t))));
        tableBytes.append(floatBytes(static_cast<float>(t)));
    }
}

QString SimTempModule::deviceTypeText() const
{
    return QStringLiteral("ZR7TD");
}

QString SimTempModule::descriptionText() const
{
    return QStringLiteral("Temperature module (simulated)");
}

SimTempModule::Reading SimTempModule::measure()
{
    // The count before the increment is used, so the first measurement has step 0 and starts
    // exactly at the phases.
    const double step = static_cast<double>(measurements++);
    const double temperature = nominalTemperature
            + temperatureDrift * std::sin(twoPi * step / temperatureDriftPeriod + temperaturePhase)
            + temperatureNoise * noise.gaussian();
    const double pressure = nominalPressure
            + pressureDrift * std::sin(twoPi * step / pressureDriftPeriod + pressurePhase)
            + pressureNoise * noise.gaussian();

    // Drawn before the commutator is looked at: a measurement takes five gaussian values in either
    // state, so switching the commutator does not shift the noise of later measurements.
    const double sensorNoise = sensorInputNoise * noise.gaussian();
    const double bridgeNoiseP = bridgeInputNoise * noise.gaussian();
    const double bridgeNoiseN = bridgeInputNoise * noise.gaussian();

    Reading r;
    if (!commutator) {
        r.tempSensorVoltage = static_cast<float>(sensorNoise);
        r.pressSensorVoltageP = static_cast<float>(bridgeNoiseP);
        r.pressSensorVoltageN = static_cast<float>(bridgeNoiseN);
        return r;
    }

    // Half the signal goes up on one output and half down on the other: 1013.25 mbar gives about
    // 10.13 mV between them, so roughly 2.50507 V and 2.49493 V.
    const double half = 0.5 * pressure * bridgeSensitivity;
    const double p = bridgeCommonMode + half + bridgeNoiseP;
    const double n = bridgeCommonMode - half + bridgeNoiseN;
    r.pressSensorVoltageP = static_cast<float>(p);
    r.pressSensorVoltageN = static_cast<float>(n);
    // The common mode cancels, and the bridge noise stays in the reported pressure. The difference
    // is taken from the doubles because a float near 2.5 V moves in steps of about 0.24 uV, which
    // would be 0.024 mbar.
    r.pressure = static_cast<float>((p - n) / bridgeSensitivity);

    r.tempSensorVoltage = static_cast<float>(sensorCurrentValue * sensorResistance(temperature) + sensorNoise);
    // The temperature comes from the model, not back from the voltage, so the sensor input noise
    // does not show in it.
    if (sensorCurrentValue >= minSensorCurrent)
        r.temperature = static_cast<float>(temperature);
    return r;
}

// Six floats, the commutator byte at offset 24 and three zero bytes make up the 28 bytes of
// dataRecordSize. The caller passes one reading, so the measured values in a record belong
// together.
QByteArray SimTempModule::dataRecord(const Reading &r) const
{
    QByteArray record = floatBytes(r.temperature);
    record.append(floatBytes(r.pressure));
    record.append(floatBytes(sensorCurrentValue));
    record.append(floatBytes(r.tempSensorVoltage));
    record.append(floatBytes(r.pressSensorVoltageP));
    record.append(floatBytes(r.pressSensorVoltageN));
    record.append(static_cast<char>(commutator ? 1 : 0));
    record.append(3, '\0');
    return record;
}

void SimTempModule::setSensorCurrent(const QByteArray &data)
{
    if (data.size() != valueSize)
        return;
    const float requested = floatAt(data, 0);
    // NaN and infinity leave the present current alone instead of being clamped. A finite request
    // is clamped: 5e-4 A becomes 1e-4 A, and a negative one becomes 0.
    if (!std::isfinite(requested))
        return;
    sensorCurrentValue = qBound(0.0f, requested, maxSensorCurrent);
}

QByteArray SimTempModule::tableAnswer(quint8 command, const QByteArray &data)
{
    // A request the module cannot serve gets an answer without data.
    if (data.size() < chunkHeaderSize)
        return QByteArray();
    // Through quint8, because a plain char may be signed and a byte of 128 or more would become a
    // negative index.
    const int start = static_cast<quint8>(data.at(0));
    const int count = static_cast<quint8>(data.at(1));
    // The sum is an int and cannot wrap at 255. Start 90 with count 10 ends exactly at the last
    // entry and passes; start 91 with count 10 is refused.
    if (count < 1 || count > maxChunkEntries || start + count > tableEntries)
        return QByteArray();
    const int offset = start * tableEntrySize;
    const int size = count * tableEntrySize;

    if (command == codeReadTable) {
        if (data.size() != chunkHeaderSize)
            return QByteArray();
        return tableBytes.mid(offset, size);
    }
    // The exact size check makes the replacement as long as what it replaces, so the table stays
    // at 800 bytes and the offsets stay valid.
    if (data.size() == chunkHeaderSize + size)
        tableBytes.replace(offset, size, data.mid(chunkHeaderSize));
    return QByteArray();
}

std::optional<QByteArray> SimTempModule::moduleAnswer(quint8 command, const QByteArray &data)
{
    switch (command) {
    case codeData:
        return dataRecord(measure());
    case codeTemperature:
        return floatBytes(measure().temperature);
    // Codes 17 and 18 measure separately, so their values come from different moments of the
    // drift; code 16 returns both from one measurement.
    case codePressure:
        return floatBytes(measure().pressure);
    case codeSensorCurrent:
        return floatBytes(sensorCurrentValue);
    case codeSetSensorCurrent:
        setSensorCurrent(data);
        return QByteArray();
    case codeTempSensorVoltage:
        return floatBytes(measure().tempSensorVoltage);
    case codePressSensorVoltageP:
        return floatBytes(measure().pressSensorVoltageP);
    case codePressSensorVoltageN:
        return floatBytes(measure().pressSensorVoltageN);
    case codeCommutator:
        return wordBytes(commutator ? 1 : 0);
    case codeSetCommutator:
        if (data.size() == switchDataSize)
            commutator = data.at(0) != 0;
        return QByteArray();
    case codeEeprom:
        return eeprom;
    case codeSetEeprom:
        if (data.size() == eepromRecordSize)
            eeprom = data;
        return QByteArray();
    case codeReadTable:
    case codeWriteTable:
        return tableAnswer(command, data);
    default:
        break;
    }

    if (command >= codeFirstPair && command <= codeLastPair) {
        // The integer division puts a read code and the write code after it on the same pair: 34
        // gives 6 / 2 * 8 = 24 and 35 gives 7 / 2 * 8 = 24. The division has to come before the
        // multiplication.
        const int offset = (command - codeFirstPair) / 2 * pairSize;
        if ((command - codeFirstPair) % 2 == 0)
            return eeprom.mid(offset, pairSize);
        if (data.size() == pairSize)
            eeprom.replace(offset, pairSize, data);
        return QByteArray();
    }
    // Not the same as the empty QByteArray above, which is an answer without data.
    return std::nullopt;
}
