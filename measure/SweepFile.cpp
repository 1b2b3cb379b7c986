/*
 * Turns a bias sweep's settings, points and result into the text of its file; nothing is written
 * to disk here. parameterText gives the lines before the table, columns and cells the table
 * itself, endText the lines after it. Values held in volts are turned into millivolts on the way.
 * The names given to results and latch policies end up in the file, so changing one changes what a
 * reader of the file has to match.
 */
#include "SweepFile.h"

#include "drivers/PhysicalUnits.h"
#include "measure/CsvWriter.h"

namespace SweepFile {

namespace {

using PhysicalUnits::voltsPerMillivolt;
// A float carries about seven significant digits; the means a little more.
constexpr int shownDigits = 8;

QString number(double value)
{
    // QString::number ignores the user's locale, so the decimal sign is a point and cannot clash
    // with a comma between cells. The 'g' format drops trailing zeros (12.5 stays "12.5") and
    // writes very small values with an exponent.
    return QString::number(value, 'g', shownDigits);
}

} // namespace

QString resultName(BiasSweep::Result result)
{
    switch (result) {
    case BiasSweep::Result::Running:
        return QStringLiteral("running");
    case BiasSweep::Result::Done:
        return QStringLiteral("done");
    case BiasSweep::Result::Stopped:
        return QStringLiteral("stopped");
    case BiasSweep::Result::StoppedOnLatch:
        return QStringLiteral("stopped on latch");
    case BiasSweep::Result::Refused:
        return QStringLiteral("refused");
    case BiasSweep::Result::NoAnswer:
        return QStringLiteral("no answer");
    case BiasSweep::Result::Mismatch:
        return QStringLiteral("mismatch");
    case BiasSweep::Result::LeftNormal:
        return QStringLiteral("left normal");
    }
    // Reached just for a value outside the enumeration. With no default case, a compiler that
    // checks switches can point out an enumerator added without a name.
    return QString();
}

QString latchPolicyName(BiasSweep::LatchPolicy policy)
{
    switch (policy) {
    case BiasSweep::LatchPolicy::Stop:
        return QStringLiteral("stop");
    case BiasSweep::LatchPolicy::Reset:
        return QStringLiteral("reset");
    case BiasSweep::LatchPolicy::Continue:
        return QStringLiteral("continue");
    }
    return QString();
}

QString parameterText(const BiasSweep::Settings &s, const QString &unitText, quint8 address,
                      const QDateTime &startedUtc, double presentUa)
{
    QStringList lines;
    // The unit text is put in last, so a percent sign with a digit in it is not taken for a place
    // marker.
    lines << QStringLiteral("bias sweep of module %1 on the unit at %2").arg(address).arg(unitText);
    lines << QStringLiteral("started: %1").arg(CsvWriter::timestamp(startedUtc));
    lines << QStringLiteral("from_uA: %1").arg(number(s.fromUa));
    lines << QStringLiteral("to_uA: %1").arg(number(s.toUa));
    lines << QStringLiteral("step_uA: %1").arg(number(s.stepUa));
    lines << QStringLiteral("back: %1").arg(s.back ? QStringLiteral("yes") : QStringLiteral("no"));
    lines << QStringLiteral("settle_ms: %1").arg(s.settleMs);
    lines << QStringLiteral("samples: %1").arg(s.samples);
    lines << QStringLiteral("sample_interval_ms: %1").arg(s.sampleIntervalMs);
    lines << QStringLiteral("on_latch: %1").arg(latchPolicyName(s.onLatch));
    lines << QStringLiteral("reset_short_ms: %1").arg(s.resetShortMs);
    // Without a return current in the settings, the present one passed in is recorded, so the line
    // holds a number either way.
    lines << QStringLiteral("return_uA: %1").arg(number(s.returnUa.value_or(presentUa)));
    lines << QStringLiteral("ramp_rate_uA_per_s: %1").arg(number(s.rampRateUaPerS));
    lines << QStringLiteral("ramp_step_uA: %1").arg(number(s.rampStepUa));
    // Asked once, at this call: with a source set, the line shows the limits of this moment, not
    // later changes.
    const RampPlan::Limits limits = RampPlan::limitsNow(s.limits, s.limitsSource);
    lines << QStringLiteral("limits_uA: %1 %2").arg(number(limits.lowUa), number(limits.highUa));
    // Dividing volts by volts per millivolt gives millivolts: 0.002 V is written as 2.
    lines << QStringLiteral("normal_threshold_mV: %1").arg(number(s.normalThresholdV / voltsPerMillivolt));
    // Lines are joined without a newline after the last and without a leading "#".
    return lines.join(QLatin1Char('\n'));
}

QString endText(const BiasSweep &sweep)
{
    QStringList lines;
    lines << QStringLiteral("result: %1").arg(resultName(sweep.result()));
    lines << QStringLiteral("final_uA: %1").arg(number(sweep.finalUa()));
    lines << QStringLiteral("end_state: %1").arg(sweep.endStateText());
    return lines.join(QLatin1Char('\n'));
}

QStringList columns()
{
    // Twelve headings, matched to cells() by position alone: a column added, removed or moved here
    // needs the same change there.
    return {CsvWriter::column(QStringLiteral("timestamp"), QStringLiteral("utc")),
            QStringLiteral("point"),
            QStringLiteral("direction"),
            CsvWriter::column(QStringLiteral("set_current"), QStringLiteral("uA")),
            CsvWriter::column(QStringLiteral("current"), QStringLiteral("uA")),
            CsvWriter::column(QStringLiteral("voltage"), QStringLiteral("mV")),
            CsvWriter::column(QStringLiteral("voltage_sd"), QStringLiteral("mV")),
            QStringLiteral("counts"),
            QStringLiteral("counts_sd"),
            QStringLiteral("readings"),
            QStringLiteral("state"),
            QStringLiteral("reset")};
}

QStringList cells(const BiasSweep::Point &p)
{
    // The order is that of columns(). The direction comes from the point's backward flag, not from
    // comparing currents.
    return {CsvWriter::timestamp(p.timeUtc),
            QString::number(p.index),
            p.backward ? QStringLiteral("down") : QStringLiteral("up"),
            number(p.setUa),
            number(p.currentUa),
            number(p.voltageV / voltsPerMillivolt),
            number(p.voltageSdV / voltsPerMillivolt),
            number(p.counts),
            number(p.countsSd),
            QString::number(p.readings),
            DetectorState::name(p.state),
            p.reset ? QStringLiteral("yes") : QStringLiteral("no")};
}

} // namespace SweepFile
