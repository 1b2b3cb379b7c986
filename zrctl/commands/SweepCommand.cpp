/*
 * Measures a module over a range of bias currents and reports the points as CSV, as JSON or as
 * both. run() checks the settings, opens the output and then the link, and hands over to a
 * BiasSweep whose signals arrive in an event loop. The handlers write rows, draw progress and
 * share a few locals: writeFailed, which also stops the sweep, and knownUa and returnUa, which
 * tell an interrupted user where the bias stands. After the loop, the order of the checks decides
 * which problem sets the exit code.
 */
#include "SweepCommand.h"

#include "drivers/PhysicalUnits.h"
#include "measure/BiasRamp.h"
#include "measure/BiasSweep.h"
#include "measure/CsvWriter.h"
#include "measure/MeasureClock.h"
#include "measure/SweepFile.h"
#include "measure/UnitLink.h"
#include "zrctl/CommandLoop.h"
#include "zrctl/CommandSupport.h"
#include "zrctl/LocalFile.h"
#include "zrctl/NumberText.h"
#include "zrctl/ReturnGuard.h"
#include "zrctl/ZrctlExitCode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QTimer>

#include <cmath>
#include <memory>

namespace SweepCommand {

namespace {

constexpr int progressBarWidth = 30;
using PhysicalUnits::millivoltsPerVolt;
constexpr int millisecondsPerSecond = 1000;

// A name other than "reset" or "continue", the empty one included, falls through to Stop.
BiasSweep::LatchPolicy policyOf(const QString &name)
{
    if (name == QLatin1String("reset"))
        return BiasSweep::LatchPolicy::Reset;
    if (name == QLatin1String("continue"))
        return BiasSweep::LatchPolicy::Continue;
    return BiasSweep::LatchPolicy::Stop;
}

QJsonValue finite(double v)
{
    // JSON has no NaN or infinity. A default QJsonValue is null, so the key stays in the point and
    // shows that there is no value.
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue();
}

QJsonObject pointJson(const BiasSweep::Point &p)
{
    // Voltages are held in volts and given in millivolts, so 0.0012 V appears as 1.2. The index
    // stays zero-based here, while the progress line shows it plus one.
    return {{QStringLiteral("timestamp_utc"), CsvWriter::timestamp(p.timeUtc)},
            {QStringLiteral("point"), p.index},
            {QStringLiteral("direction"), p.backward ? QStringLiteral("down") : QStringLiteral("up")},
            {QStringLiteral("set_current_uA"), p.setUa},
            {QStringLiteral("current_uA"), finite(p.currentUa)},
            {QStringLiteral("voltage_mV"), finite(p.voltageV * millivoltsPerVolt)},
            {QStringLiteral("voltage_sd_mV"), finite(p.voltageSdV * millivoltsPerVolt)},
            {QStringLiteral("counts"), finite(p.counts)},
            {QStringLiteral("counts_sd"), finite(p.countsSd)},
            {QStringLiteral("readings"), p.readings},
            {QStringLiteral("state"), DetectorState::name(p.state)},
            {QStringLiteral("reset"), p.reset}};
}

// "[#########.....................]  30/101  7.25 uA  superconducting"
void drawProgress(ZrctlContext &context, int done, int total, const BiasSweep::Point &p)
{
    // Integer division rounds down: 50 of 101 points give 1500 / 101 = 14 marks and 16 dots. A
    // total of 0 gives an empty bar, and done must not exceed total or the number of dots would
    // turn negative.
    const int filled = total > 0 ? done * progressBarWidth / total : 0;
    // The carriage return redraws the same line and the escape sequence erases what a longer
    // previous text left behind. No newline is written, so handlers that print a message after it
    // must end the line first.
    context.err << '\r' << '[' << QString(filled, QLatin1Char('#')) << QString(progressBarWidth - filled, QLatin1Char('.'))
                << "] " << done << '/' << total << "  " << RampPlan::uaText(p.setUa) << "  "
                << DetectorState::name(p.state) << "\x1b[K";
    context.err.flush();
}

} // namespace

int run(const ZrctlOptions &options, ZrctlContext &context)
{
    const auto address = static_cast<quint8>(options.modules.at(0));
    QString error;
    BiasSweep::Settings settings;
    if (!NumberText::toFiniteDouble(options.arguments.at(1), settings.fromUa)
        || !NumberText::toFiniteDouble(options.arguments.at(2), settings.toUa))
        return CommandSupport::usageError(context, options.command,
                                          QStringLiteral("FROM and TO are bias currents in uA, got \"%1\" and \"%2\"")
                                              .arg(options.arguments.at(1), options.arguments.at(2)));
    settings.stepUa = options.stepUa;
    settings.back = options.back;
    settings.settleMs = options.settleMs;
    settings.samples = options.samples;
    settings.sampleIntervalMs = options.sampleIntervalMs;
    settings.onLatch = policyOf(options.onLatch);
    // Without a given rate the default in BiasSweep::Settings stays in force.
    if (options.hasRate)
        settings.rampRateUaPerS = options.rateUaPerS;
    settings.rampStepUa = options.rampStepUa;
    // Runs before the file is opened, so refused settings cannot cost the user an existing file
    // under --force.
    error = BiasSweep::check(settings);
    if (!error.isEmpty())
        return CommandSupport::usageError(context, options.command, error);

    // The file first: a sweep whose points cannot be kept does not start.
    CsvWriter writer;
    const bool toFile = !options.outFile.isEmpty() && !LocalFile::isStandardStream(options.outFile);
    if (toFile) {
        if (!writer.open(options.outFile, options.force, error))
            return CommandSupport::usageError(context, options.command, error);
    } else if (!options.json) {
        // With JSON and no file the writer stays unattached, as CSV rows would otherwise mix with
        // the JSON object on standard output.
        writer.attach(context.out);
    }
    // A file gets CSV even when JSON is asked for. In that case both are produced, the rows into
    // the file and the object on standard output.
    const bool csv = toFile || !options.json;

    // Same module kinds as the other SSPD commands, with this command's own wording for a module
    // that does not fit.
    const CommandSupport::ModuleKinds sspdOnly{CommandSupport::sspdModule().kinds,
                                               QStringLiteral("not an SSPD driver module")};
    const std::unique_ptr<UnitLink> unitLink = CommandSupport::openLink(options, context, sspdOnly);
    if (!unitLink)
        return exitNoAnswer;
    UnitLink &link = *unitLink;

    // Held by pointer so that the sweep can be destroyed before the link is closed, when the user
    // leaves during the way back.
    auto ownSweep = std::make_unique<BiasSweep>(link, address, CommandSupport::clockOf(context));
    BiasSweep &sweep = *ownSweep;
    context.stop.arm();
    // Computed from the same settings the sweep gets, which keeps the total of the progress line
    // in step with the points measured.
    const int total = BiasSweep::setPoints(settings).size();
    bool headerWritten = false;
    bool writeFailed = false;
    // Points that cannot be kept are not measured: the sweep stops (and
    // ramps back) at the first write that fails.
    sweep.setStopCondition([&context, &writeFailed] { return context.stop.requested() || writeFailed; });
    // Reports the first failure and ignores later ones. Setting writeFailed is also what ends the
    // sweep, through the stop condition above.
    const auto writeFailure = [&] {
        if (writeFailed)
            return;
        writeFailed = true;
        if (toFile)
            CommandSupport::fail(context, exitOutput, QStringLiteral("cannot write the sweep: %1").arg(writer.errorText()));
        else
            CommandSupport::outputFailed(context);
    };
    // The last set point the module confirmed as far as zrctl has seen, and
    // where the return ramp goes: what a second Ctrl-C is told.
    double knownUa = qQNaN();
    double returnUa = qQNaN();
    // The ramps to the start and back are the sweep's own children, made
    // right after their signal: their steps keep knownUa up to date.
    QString lastWaitWhy;
    const auto followRamp = [&sweep, &knownUa, &context, &lastWaitWhy] {
        // The zero timer runs once control is back in the event loop, when the ramp exists. With
        // the sweep as its context, the call is dropped if the sweep is gone by then.
        QTimer::singleShot(0, &sweep, [&sweep, &knownUa, &context, &lastWaitWhy] {
            const QList<BiasRamp *> ramps = sweep.findChildren<BiasRamp *>(QString(), Qt::FindDirectChildrenOnly);
            // With no ramp to follow, knownUa keeps the value its signal handler gave it.
            if (ramps.isEmpty())
                return;
            // Children are listed in the order they were added, so the last is the newest. On the
            // way back this picks the return ramp even if the first one still exists.
            BiasRamp *ramp = ramps.last();
            QObject::connect(ramp, &BiasRamp::progress, &sweep,
                             [&knownUa](int, int, double setUa, const ZR7SDM0V1_Data_t &) { knownUa = setUa; });
            QObject::connect(ramp, &BiasRamp::waiting, &sweep,
                             [&knownUa, &context, &lastWaitWhy](const QString &why, double setUa) {
                                 knownUa = setUa;
                                 CommandSupport::noteWaiting(context, lastWaitWhy, why, setUa);
                             });
        });
    };
    QJsonArray jsonPoints;
    QObject::connect(&sweep, &BiasSweep::rampingToStart, &sweep, [&](double fromUa, double toUa) {
        knownUa = fromUa;
        // Without a configured return current the sweep goes back to where it found the bias.
        // Found at 2 uA with a start at 0, it ramps 2 to 0, measures, and returns to 2.
        returnUa = settings.returnUa.value_or(fromUa);
        followRamp();
        // The parameter block contains the current found on the module, so it cannot be written
        // before this signal. The flag is set ahead of the writes, so a failed attempt is not
        // repeated.
        if (csv && !headerWritten) {
            headerWritten = true;
            if (!writer.comment(SweepFile::parameterText(settings, link.unitText(), address,
                                                         QDateTime::currentDateTimeUtc(), fromUa))
                || !writer.header(SweepFile::columns()))
                writeFailure();
        }
        if (fromUa != toUa)
            CommandSupport::note(context, QStringLiteral("module %1: ramp from %2 to the start %3")
                                              .arg(address)
                                              .arg(RampPlan::uaText(fromUa), RampPlan::uaText(toUa)));
    });
    QObject::connect(&sweep, &BiasSweep::pointMeasured, &sweep, [&](const BiasSweep::Point &p) {
        knownUa = p.setUa;
        // After a failed write no further row is tried, which would leave a gap in the file. JSON
        // points are still collected, as they do not depend on the writer.
        if (csv && !writeFailed && !writer.row(SweepFile::cells(p)))
            writeFailure();
        if (options.json)
            jsonPoints.append(pointJson(p));
        if (context.errIsTerminal)
            drawProgress(context, p.index + 1, total, p);
    });
    QObject::connect(&sweep, &BiasSweep::latched, &sweep, [&](const BiasSweep::Point &p) {
        if (context.errIsTerminal)
            context.err << '\n';
        CommandSupport::note(context, QStringLiteral("module %1: the detector went normal at %2 (%3)")
                                          .arg(address)
                                          .arg(RampPlan::uaText(p.setUa), options.onLatch));
    });
    QObject::connect(&sweep, &BiasSweep::returning, &sweep, [&](double fromUa, double toUa) {
        knownUa = fromUa;
        // Replaces the earlier assumption with the target the sweep really heads for.
        returnUa = toUa;
        followRamp();
        // Ends the progress line, so that the next message starts on a line of its own.
        if (context.errIsTerminal)
            context.err << '\n';
        if (fromUa != toUa)
            CommandSupport::note(context, QStringLiteral("module %1: ramp back from %2 to %3")
                                              .arg(address)
                                              .arg(RampPlan::uaText(fromUa), RampPlan::uaText(toUa)));
    });
    QObject::connect(&sweep, &BiasSweep::resettingAtEnd, &sweep, [&](double atUa) {
        CommandSupport::note(context, QStringLiteral("module %1: the detector is normal at %2; resetting it "
                                                     "(short on for %3 ms, then off)")
                                          .arg(address)
                                          .arg(RampPlan::uaText(atUa))
                                          .arg(settings.resetShortMs));
    });

    CommandLoop loop;
    QObject::connect(&sweep, &MeasureProcedure::finished, &sweep, [&loop] { loop.quit(); });
    // A stop request ends a pause at once; the sweep still ramps back.
    context.stop.setListener([&sweep] {
        // Queued, so the request reaches the sweep from the event loop and not from within the
        // listener.
        QMetaObject::invokeMethod(&sweep, &MeasureProcedure::requestStop, Qt::QueuedConnection);
    });
    // A second Ctrl-C (or SIGTERM, SIGHUP) only warns; a third soon after leaves the bias.
    const ReturnGuard guard(
        context.stop,
        [&] {
            // While knownUa is still NaN the sweep has not announced its first ramp, so there is
            // no bias to name in the warning.
            if (!std::isfinite(knownUa)) {
                CommandSupport::note(context, QStringLiteral("stopping before anything was written; press Ctrl-C "
                                                             "again within %1 s to leave at once")
                                                  .arg(ReturnGuard::leaveWindowMs / millisecondsPerSecond));
                return;
            }
            CommandSupport::note(context, QStringLiteral("ramping back to %1; press Ctrl-C again within %2 s to "
                                                         "leave the bias at %3")
                                              .arg(RampPlan::uaText(returnUa))
                                              .arg(ReturnGuard::leaveWindowMs / millisecondsPerSecond)
                                              .arg(RampPlan::uaText(knownUa)));
        },
        [&loop] { loop.quit(); });
    // The sweep starts after its signals are connected, since a missed rampingToStart would leave
    // the CSV without a header.
    sweep.start(settings);
    loop.run();
    context.stop.setListener({});

    // Comes before any use of sweep below, because the reset leaves that reference without an
    // object.
    if (guard.left()) {
        // Nothing more is written: the sweep and its ramp end here.
        ownSweep.reset();
        // The file keeps its rows so far but gets no closing comment, as the sweep that would
        // supply the result is gone.
        if (toFile && !writeFailed)
            writer.close();
        // The code fail() returns is dropped here; the return statement below picks the exit code.
        CommandSupport::fail(context, exitDone,
                             QStringLiteral("module %1: left on the way back to %2; the bias is at %3")
                                 .arg(address)
                                 .arg(std::isfinite(returnUa) ? RampPlan::uaText(returnUa) : QStringLiteral("the start"),
                                      CommandSupport::biasNowText(link, address, knownUa)));
        link.close();
        // Lost rows outweigh the signal that ended the command.
        return writeFailed ? exitOutput : exitStoppedBy(context.stop.signal());
    }
    const BiasSweep::Result result = sweep.result();
    // The bias has reached its end by now. What follows uses the results held by the sweep and
    // does not need the link.
    link.close();

    // The end, after the last row: the result, the bias and the detector there.
    if (csv && !writeFailed && headerWritten && !writer.comment(SweepFile::endText(sweep)))
        writeFailure();
    // A sweep that measured no point still leaves its parameters and result.
    if (toFile && !writeFailed && !writer.close())
        writeFailure();
    // The object is printed for every result that gets here, a refused sweep included, so a reader
    // of the output finds the reason under "result".
    if (options.json) {
        const QJsonObject summary{{QStringLiteral("module"), address},
                                  {QStringLiteral("result"), SweepFile::resultName(result)},
                                  {QStringLiteral("start_uA"), sweep.startUa()},
                                  {QStringLiteral("final_uA"), sweep.finalUa()},
                                  {QStringLiteral("end_state"), sweep.endStateText()},
                                  {QStringLiteral("points"), jsonPoints}};
        context.out << QJsonDocument(summary).toJson(QJsonDocument::Indented);
        if (!CommandSupport::outputWritten(context))
            writeFailure();
    }
    // A refused sweep has not run, so a detector state is not reported for it.
    const bool started = result != BiasSweep::Result::Refused;
    if (started && sweep.endState().known)
        CommandSupport::note(context, QStringLiteral("module %1: the detector is %2").arg(address).arg(sweep.endStateText()));
    // What matters most comes first: a bias not where it belongs or a
    // detector left latched, then results that were lost, then a stop.
    if (result == BiasSweep::Result::LeftNormal)
        return CommandSupport::fail(context, exitNoAnswer,
                                    QStringLiteral("module %1: THE DETECTOR IS STILL NORMAL (latched) at %2: %3")
                                        .arg(address)
                                        .arg(RampPlan::uaText(sweep.finalUa()), sweep.endStateText()));
    // Checked ahead of the result itself: a sweep that measured all its points still counts as
    // failed when the bias could not be brought back.
    if (!sweep.returnError().isEmpty())
        return CommandSupport::fail(context, exitNoAnswer,
                                    QStringLiteral("the return ramp failed: %1; the bias is at %2")
                                        .arg(sweep.returnError(), RampPlan::uaText(sweep.finalUa())));
    switch (result) {
    case BiasSweep::Result::Done:
    case BiasSweep::Result::StoppedOnLatch:
        CommandSupport::note(context, QStringLiteral("module %1: %2 point(s); the bias is at %3")
                                          .arg(address)
                                          .arg(sweep.points().size())
                                          .arg(RampPlan::uaText(sweep.finalUa())));
        // The sweep itself succeeded, but rows that were lost still make the command fail.
        return writeFailed ? exitOutput : exitDone;
    case BiasSweep::Result::Stopped:
        CommandSupport::note(context, sweep.errorText() + QStringLiteral("; the bias is at ")
                                          + RampPlan::uaText(sweep.finalUa()));
        // A failed write stops the sweep through the stop condition, with no signal received. This
        // test therefore has to come before the exit code is derived from a signal.
        if (writeFailed)
            return exitOutput;
        return exitStoppedBy(context.stop.signal());
    case BiasSweep::Result::Refused:
        // A present current it cannot start from, like set-current's ramp.
        return CommandSupport::fail(context, exitNoAnswer, sweep.errorText());
    case BiasSweep::Result::Mismatch:
    case BiasSweep::Result::NoAnswer:
    case BiasSweep::Result::LeftNormal: // above
    case BiasSweep::Result::Running:    // not after finished()
        // Mismatch and NoAnswer share the closing failure message below, which gives the sweep's
        // own error text and the final bias.
        break;
    }
    return CommandSupport::fail(context, exitNoAnswer,
                                sweep.errorText() + QStringLiteral("; the bias is at ") + RampPlan::uaText(sweep.finalUa()));
}

} // namespace SweepCommand
