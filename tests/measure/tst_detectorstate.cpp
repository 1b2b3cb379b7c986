#include "measure/DetectorState.h"

#include <QtTest>

#include <limits>

using DetectorState::State;

Q_DECLARE_METATYPE(DetectorState::State)

class DetectorStateTest : public QObject
{
    Q_OBJECT

private slots:
    void stateOfOneRecord_data();
    void stateOfOneRecord();
};

void DetectorStateTest::stateOfOneRecord_data()
{
    QTest::addColumn<float>("voltageV");
    QTest::addColumn<bool>("shortBit");
    QTest::addColumn<double>("thresholdV");
    QTest::addColumn<State>("state");
    const double threshold = DetectorState::defaultThresholdV;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    QTest::newRow("no voltage") << 0.0f << false << threshold << State::Superconducting;
    QTest::newRow("noise") << 20e-6f << false << threshold << State::Superconducting;
    QTest::newRow("negative noise") << -20e-6f << false << threshold << State::Superconducting;
    QTest::newRow("latched") << 6e-3f << false << threshold << State::Normal;
    // The sign of the bias decides the sign of the voltage; a latch is a latch.
    QTest::newRow("latched, negative bias") << -6e-3f << false << threshold << State::Normal;
    QTest::newRow("just under the threshold") << 0.9e-3f << false << threshold << State::Superconducting;
    QTest::newRow("just over, negative") << -1.1e-3f << false << threshold << State::Normal;
    // Nothing says a detector that reads no number is safe.
    QTest::newRow("not a number") << nan << false << threshold << State::Normal;
    QTest::newRow("infinite") << -inf << false << threshold << State::Normal;
    QTest::newRow("a threshold of its own") << 6e-3f << false << 10e-3 << State::Superconducting;
    // The short takes the bias past the detector, whatever the voltage reads.
    QTest::newRow("shorted") << 0.0f << true << threshold << State::Shorted;
    QTest::newRow("shorted while reading latched") << 24e-3f << true << threshold << State::Shorted;
    QTest::newRow("shorted, not a number") << nan << true << threshold << State::Shorted;
}

void DetectorStateTest::stateOfOneRecord()
{
    QFETCH(float, voltageV);
    QFETCH(bool, shortBit);
    QFETCH(double, thresholdV);
    QFETCH(State, state);
    ZR7SDM0V1_Data_t record{};
    record.voltage = voltageV;
    // Other status bits say nothing about the state.
    record.status = ZR7SDM0V1_Status::amplifierEnabled | (shortBit ? quint32(ZR7SDM0V1_Status::shortEnabled) : 0u);
    QCOMPARE(DetectorState::of(record, thresholdV), state);
}

QTEST_GUILESS_MAIN(DetectorStateTest)
#include "tst_detectorstate.moc"
