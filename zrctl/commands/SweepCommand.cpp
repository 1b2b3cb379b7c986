#include "SweepCommand.h"

#include "measure/BiasSweep.h"
#include "measure/CsvWriter.h"
#include "measure/MeasureClock.h"
#include "measure/SweepFile.h"
#include "measure/UnitLink.h"
#include "zrctl/CommandLoop.h"
#include "zrctl/CommandSupport.h"
#include "zrctl/LocalFile.h"
#include "zrctl/NumberText.h"
#include "zrctl/ZrctlExitCode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cmath>

namespace SweepCommand {

namespace {

constexpr int progressBarWidth = 30;
constexpr double millivoltsPerVolt = 1e3;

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
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue();
}

QJsonObject pointJson(const BiasSweep::Point &p)
{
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
    const int filled = total > 0 ? done * progressBarWidth / total : 0;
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
    settings.onLatch = policyOf(options.onLatch);
    if (options.hasRate)
        settings.rampRateUaPerS = options.rateUaPerS;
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
        writer.attach(context.out);
    }
    const bool csv = toFile || !options.json;

    const CommandSupport::ModuleKinds sspdOnly{CommandSupport::sspdModule().kinds,
                                               QStringLiteral("not an SSPD driver module")};
    const std::unique_ptr<UnitLink> unitLink = CommandSupport::openLink(options, context, sspdOnly);
    if (!unitLink)
        return exitNoAnswer;
    UnitLink &link = *unitLink;

    BiasSweep sweep(link, address, CommandSupport::clockOf(context));
    context.stop.arm();
    const int total = BiasSweep::setPoints(settings).size();
    bool headerWritten = false;
    bool writeFailed = false;
    // Points that cannot be kept are not measured: the sweep stops (and
    // ramps back) at the first write that fails.
    sweep.setStopCondition([&context, &writeFailed] { return context.stop.requested() || writeFailed; });
    const auto writeFailure = [&] {
        if (writeFailed)
            return;
        writeFailed = true;
        if (toFile)
            CommandSupport::fail(context, exitOutput, QStringLiteral("cannot write the sweep: %1").arg(writer.errorText()));
        else
            CommandSupport::outputFailed(context);
    };
    QJsonArray jsonPoints;
    QObject::connect(&sweep, &BiasSweep::rampingToStart, &sweep, [&](double fromUa, double toUa) {
        if (csv && !headerWritten) {
            headerWritten = true;
            if (!writer.comment(SweepFile::parameterText(settings, link.unitText(), address,
                                                         QDateTime::currentDateTimeUtc(), fromUa))
                || !writer.row(SweepFile::columns()))
                writeFailure();
        }
        if (fromUa != toUa)
            CommandSupport::note(context, QStringLiteral("module %1: ramp from %2 to the start %3")
                                              .arg(address)
                                              .arg(RampPlan::uaText(fromUa), RampPlan::uaText(toUa)));
    });
    QObject::connect(&sweep, &BiasSweep::pointMeasured, &sweep, [&](const BiasSweep::Point &p) {
        if (csv && !writer.row(SweepFile::cells(p)))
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
        if (context.errIsTerminal)
            context.err << '\n';
        if (fromUa != toUa)
            CommandSupport::note(context, QStringLiteral("module %1: ramp back from %2 to %3")
                                              .arg(address)
                                              .arg(RampPlan::uaText(fromUa), RampPlan::uaText(toUa)));
    });

    CommandLoop loop;
    QObject::connect(&sweep, &MeasureProcedure::finished, &sweep, [&loop] { loop.quit(); });
    // A stop request ends a pause at once; the sweep still ramps back.
    context.stop.setListener([&sweep] {
        QMetaObject::invokeMethod(&sweep, &MeasureProcedure::requestStop, Qt::QueuedConnection);
    });
    sweep.start(settings);
    loop.run();
    context.stop.setListener({});
    const BiasSweep::Result result = sweep.result();
    link.close();

    if (options.json) {
        const QJsonObject summary{{QStringLiteral("module"), address},
                                  {QStringLiteral("result"), result == BiasSweep::Result::Done ? QStringLiteral("done")
                                                             : result == BiasSweep::Result::StoppedOnLatch
                                                                 ? QStringLiteral("stopped on latch")
                                                             : result == BiasSweep::Result::Stopped ? QStringLiteral("stopped")
                                                                                                    : QStringLiteral("failed")},
                                  {QStringLiteral("start_uA"), sweep.startUa()},
                                  {QStringLiteral("final_uA"), sweep.finalUa()},
                                  {QStringLiteral("points"), jsonPoints}};
        context.out << QJsonDocument(summary).toJson(QJsonDocument::Indented);
        context.out.flush();
    }
    if (!sweep.returnError().isEmpty())
        CommandSupport::fail(context, exitNoAnswer, QStringLiteral("the return ramp failed: ") + sweep.returnError());
    if (writeFailed)
        return exitOutput;
    switch (result) {
    case BiasSweep::Result::Done:
    case BiasSweep::Result::StoppedOnLatch:
        CommandSupport::note(context, QStringLiteral("module %1: %2 point(s); the bias is at %3")
                                          .arg(address)
                                          .arg(sweep.points().size())
                                          .arg(RampPlan::uaText(sweep.finalUa())));
        return sweep.returnError().isEmpty() ? exitDone : exitNoAnswer;
    case BiasSweep::Result::Stopped:
        CommandSupport::note(context, sweep.errorText() + QStringLiteral("; the bias is at ")
                                          + RampPlan::uaText(sweep.finalUa()));
        return exitInterrupted;
    case BiasSweep::Result::Refused:
        return CommandSupport::fail(context, exitUsage, sweep.errorText());
    case BiasSweep::Result::NoAnswer:
    case BiasSweep::Result::Running: // not after finished()
        break;
    }
    return CommandSupport::fail(context, exitNoAnswer, sweep.errorText());
}

} // namespace SweepCommand
