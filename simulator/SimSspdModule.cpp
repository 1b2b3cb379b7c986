/*
 * Models a superconducting detector with its bias source, and answers the commands from code 16
 * up. moduleAnswer is the hub: writes change the bias current, status word, parameter record or
 * EEPROM record, and reads return them or take a new measurement. Whether the detector is normal
 * or superconducting is kept in normalState, which depends on its history. updateDetector must
 * therefore run after each change to current, switches or parameters, before the next measurement.
 * Measurements draw from one seeded generator, so the same requests in the same order give the
 * same values.
 */
#include "SimSspdModule.h"

#include "SimBytes.h"

#include <cmath>

using namespace SimBytes;

namespace {

// These values are the protocol's command codes. The ranges from codeFirstParam and codeFirstPair
// are decoded by arithmetic in moduleAnswer, so their read and write codes must keep alternating.
enum SspdCode : quint8 {
    codeData = 16,
    codeCurrent = 17,
    codeSetCurrent = 18,
    codeVoltage = 19,
    codeCounts = 20,
    codeStatus = 21,
    codeSetStatus = 22,
    codeShort = 23,
    codeAmplifier = 24,
    codeRfKey = 25,
    codeCmpLatch = 26,
    codeCounter = 27,
    codeAutoReset = 28,
    codeParams = 29,
    codeSetParams = 30,
    codeFirstParam = 31,  // 31, 33, 35, 37, 39 read; the next code writes
    codeLastParam = 40,
    codeEeprom = 41,
    codeSetEeprom = 42,
    codeFirstPair = 43,   // 43, 45, 47, 49 read; the next code writes
    codeLastPair = 50,
};

constexpr int valueSize = 4;
constexpr int pairSize = 8;
constexpr int switchDataSize = 1;

// Parameter record offsets.
constexpr int cmpReferenceLevelOffset = 0;
constexpr int timeConstOffset = 4;
constexpr int autoResetThresholdOffset = 8;
constexpr int autoResetTimeOutOffset = 12;
constexpr int autoResetAlarmsOffset = 16;

// Power-up parameters: comparator at 0.5 (of 0 to 2.5), 0.1 s time constant,
// auto reset above 5 mV after 1 s, no alarms yet.
constexpr float powerUpCmpReferenceLevel = 0.5f;
constexpr float powerUpTimeConst = 0.1f;
constexpr float powerUpAutoResetThreshold = 0.005f;
constexpr float powerUpAutoResetTimeOut = 1.0f;

// Factory conversion constants: gain and offset of current ADC, voltage ADC,
// current DAC and comparator reference.
constexpr float factoryConstants[8] = {
    2.5e-8f, -1.2e-7f, 3.05e-6f, 4.0e-5f, 4.0e7f, 12.0f, 6.1e-4f, 0.0f,
};

// Measurement noise, volts: superconducting and normal state.
constexpr double superconductingNoise = 0.5e-6;
constexpr double normalStateNoise = 20e-6;

// Gives the status bit that a switch command controls; 0 for other codes, which makes setSwitch
// change nothing.
quint32 switchBit(quint8 command)
{
    switch (command) {
    case codeShort:
        return SimSspdModule::shortBit;
    case codeAmplifier:
        return SimSspdModule::amplifierBit;
    case codeRfKey:
        return SimSspdModule::rfKeyBit;
    case codeCmpLatch:
        return SimSspdModule::cmpLatchBit;
    case codeCounter:
        return SimSspdModule::counterBit;
    case codeAutoReset:
        return SimSspdModule::autoResetBit;
    default:
        return 0;
    }
}

} // namespace

SimSspdModule::SimSspdModule(quint8 address, const QString &typeText, quint32 seed)
    : SimModule(address, typeText, seed), noise(SimNoise::moduleSeed(seed, address))
{
    // The zero fill also starts the alarm counter at 0.
    params = QByteArray(paramRecordSize, '\0');
    putFloat(params, cmpReferenceLevelOffset, powerUpCmpReferenceLevel);
    putFloat(params, timeConstOffset, powerUpTimeConst);
    putFloat(params, autoResetThresholdOffset, powerUpAutoResetThreshold);
    putFloat(params, autoResetTimeOutOffset, powerUpAutoResetTimeOut);

    for (const float c : factoryConstants)
        eeprom.append(floatBytes(c));
}

QString SimSspdModule::deviceTypeText() const
{
    return QStringLiteral("ZR7SD");
}

QString SimSspdModule::descriptionText() const
{
    return QStringLiteral("SSPD driver module (simulated)");
}

float SimSspdModule::detectorCurrent() const
{
    // A short takes the current away from the detector but leaves biasCurrent as set, so it flows
    // again once the short is opened.
    return (statusWord & shortBit) ? 0.0f : biasCurrent;
}

float SimSspdModule::voltage() const
{
    return normalState ? detectorCurrent() * normalResistance : 0.0f;
}

// Switching has hysteresis: above criticalCurrent the detector turns normal, below
// retrappingCurrent it turns superconducting, and in between it keeps its state.
void SimSspdModule::updateDetector()
{
    const float magnitude = std::fabs(detectorCurrent());
    if (magnitude > criticalCurrent)
        normalState = true;
    else if (magnitude < retrappingCurrent)
        normalState = false;

    // Auto reset works only at or below the critical current. Above it the next update would turn
    // the detector normal again, and every call would count another alarm. The voltage must also
    // exceed the threshold held in params.
    if (normalState && (statusWord & autoResetBit) && magnitude <= criticalCurrent
        && magnitude * normalResistance > floatAt(params, autoResetThresholdOffset)) {
        normalState = false;
        putWord(params, autoResetAlarmsOffset, wordAt(params, autoResetAlarmsOffset) + 1);
    }
}

// Photon counts follow an S-curve that reaches half of plateauCounts at halfPlateauCurrent. Dark
// counts grow exponentially towards the critical current, where they equal darkFloorCounts plus
// darkCountsAtCritical. The sign of the current does not matter.
double SimSspdModule::countMean(double biasAmperes)
{
    const double i = std::fabs(biasAmperes);
    const double photons = plateauCounts / (1.0 + std::exp(-(i - halfPlateauCurrent) / plateauWidth));
    const double dark = darkFloorCounts + darkCountsAtCritical * std::exp(-(double(criticalCurrent) - i) / darkCountSlope);
    return photons + dark;
}

// Each call may advance the noise generator, so reading is not free of side effects. A shorted
// detector returns the default Measurement without a draw, and counts are simulated only in the
// superconducting state with the counter on.
SimSspdModule::Measurement SimSspdModule::measure()
{
    Measurement m;
    if (statusWord & shortBit)
        return m;
    if (normalState) {
        m.voltage = static_cast<float>(voltage() + normalStateNoise * noise.gaussian());
        return m;
    }
    m.voltage = static_cast<float>(superconductingNoise * noise.gaussian());
    if (statusWord & counterBit) {
        const double mean = countMean(detectorCurrent());
        // The spread is the square root of the mean, as for counting statistics: mean 100 and a
        // draw of -1.5 give 85. With a small mean the sum can go below zero (mean 4, draw -3 gives
        // -2), hence the cut at 0.
        const double counts = std::round(mean + std::sqrt(mean) * noise.gaussian());
        m.counts = static_cast<float>(counts > 0.0 ? counts : 0.0);
    }
    return m;
}

void SimSspdModule::setCurrent(const QByteArray &data)
{
    if (data.size() != valueSize)
        return;
    const float requested = floatAt(data, 0);
    // NaN has no order, so it must be refused before qBound; infinities are ignored too rather
    // than clamped.
    if (!std::isfinite(requested))
        return;
    biasCurrent = qBound(-maxBiasCurrent, requested, maxBiasCurrent);
}

void SimSspdModule::setSwitch(quint8 command, const QByteArray &data)
{
    if (data.size() != switchDataSize)
        return;
    const quint32 bit = switchBit(command);
    if (data.at(0) != 0)
        statusWord |= bit;
    else
        statusWord &= ~bit;
}

std::optional<QByteArray> SimSspdModule::moduleAnswer(quint8 command, const QByteArray &data)
{
    switch (command) {
    case codeData: {
        // One measurement serves the whole record, so voltage and counts belong together. The
        // current reported is the set one, even while the detector is shorted.
        const Measurement m = measure();
        QByteArray record = floatBytes(biasCurrent);
        record.append(floatBytes(m.voltage));
        record.append(floatBytes(m.counts));
        record.append(wordBytes(statusWord));
        return record;
    }
    case codeCurrent:
        return floatBytes(biasCurrent);
    // Data of the wrong size is ignored, yet the answer is the same empty one; a client learns the
    // outcome only by reading back. The other write commands behave alike.
    case codeSetCurrent:
        setCurrent(data);
        updateDetector();
        return QByteArray();
    case codeVoltage:
        return floatBytes(measure().voltage);
    case codeCounts:
        return floatBytes(measure().counts);
    case codeStatus:
        return wordBytes(statusWord);
    case codeSetStatus:
        if (data.size() == valueSize)
            statusWord = wordAt(data, 0);
        updateDetector();
        return QByteArray();
    case codeShort:
    case codeAmplifier:
    case codeRfKey:
    case codeCmpLatch:
    case codeCounter:
    case codeAutoReset:
        setSwitch(command, data);
        updateDetector();
        return QByteArray();
    case codeParams:
        return params;
    // The record is replaced whole, alarm counter included, and a new threshold may trigger an
    // auto reset at once.
    case codeSetParams:
        if (data.size() == paramRecordSize)
            params = data;
        updateDetector();
        return QByteArray();
    case codeEeprom:
        return eeprom;
    case codeSetEeprom:
        if (data.size() == eepromRecordSize)
            eeprom = data;
        return QByteArray();
    default:
        break;
    }

    if (command >= codeFirstParam && command <= codeLastParam) {
        // A read code and the write code after it share an offset: 35 and 36 both give 2 * 4 = 8,
        // the auto reset threshold. Codes 39 and 40 reach the alarm counter at 16.
        const int offset = (command - codeFirstParam) / 2 * valueSize;
        if ((command - codeFirstParam) % 2 == 0)
            return params.mid(offset, valueSize);
        // Without the size check, replace would change the record's length and shift the fields
        // behind.
        if (data.size() == valueSize)
            params.replace(offset, valueSize, data);
        updateDetector();
        return QByteArray();
    }
    if (command >= codeFirstPair && command <= codeLastPair) {
        // Codes 45 and 46 both give 1 * 8 = 8, the second gain and offset pair. The detector model
        // does not use these constants, so no update follows a write.
        const int offset = (command - codeFirstPair) / 2 * pairSize;
        if ((command - codeFirstPair) % 2 == 0)
            return eeprom.mid(offset, pairSize);
        if (data.size() == pairSize)
            eeprom.replace(offset, pairSize, data);
        return QByteArray();
    }
    return std::nullopt;
}
