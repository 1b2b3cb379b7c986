/*
 * Runs the benchmark program in one of two ways: as a child process that does a single measurement
 * and returns its exit code, or as the parent that runs the chosen sections in turn and prints one
 * result table. The application object is created before the options are parsed, because parsing
 * takes its arguments from it, so the kind of application is picked by a separate look at the raw
 * command line. Progress and errors go to standard error, which leaves standard output to the
 * table or the help text.
 */
#include "BenchOptions.h"
#include "BenchSections.h"
#include "BenchTable.h"
#include "EventTimingApplication.h"
#include "LabChildren.h"
#include "MeasureChildren.h"
#include "PollChild.h"
#include "QuietLog.h"
#include "StartupChild.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <cstring>
#include <functional>
#include <memory>

namespace {

constexpr int usageErrorExitCode = 2;

// The children that build the main dialog or the workbench need the widget
// application, and a platform even where there is no display.
bool wantsWidgets(int argc, char *argv[])
{
    // A new child mode that creates widgets must be added here as well; with a plain
    // QCoreApplication, Qt aborts at the first widget.
    const char *const widgetChildren[] = {"--startup-child", "--poll-child", "--lab-poll-child", "--lab-trend-child",
                                          "--lab-memory-child", "--lab-latency-child"};
    for (int i = 1; i < argc; ++i) {
        for (const char *child : widgetChildren) {
            // The whole argument has to match, so an option joined to its value by an equals sign
            // would not be recognised here.
            if (std::strcmp(argv[i], child) == 0)
                return true;
        }
    }
    return false;
}

LabLink labLink(const BenchOptions &options)
{
    LabLink link;
    link.unit = options.childAddress;
    link.tangoHost = options.childTangoHost;
    link.family = options.childFamily;
    link.serverPid = options.childServerPid;
    return link;
}

} // namespace

int main(int argc, char *argv[])
{
    // The layers' debug lines (the module list query and its answer) would
    // only cost terminal time inside measured spans.
    quietLog::install();
    std::unique_ptr<QCoreApplication> app;
    if (wantsWidgets(argc, argv)) {
        // Qt reads this variable while the application is constructed, so it must be set before
        // that. A platform already chosen in the environment is kept.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<EventTimingApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }

    QTextStream out(stdout);
    QTextStream err(stderr);
    BenchOptions options;
    QString error;
    if (!BenchOptions::parse(QCoreApplication::arguments().mid(1), options, error)) {
        err << "zrbench: " << error << "\nTry 'zrbench --help'.\n";
        return usageErrorExitCode;
    }
    if (options.simulatorProgram.isEmpty())
        options.simulatorProgram = QStringLiteral(ZR_SIMULATOR_PROGRAM);
    if (options.tangoProgram.isEmpty())
        options.tangoProgram = QStringLiteral(ZR_ZRTANGO_PROGRAM);
    // This applies to child modes too, even those that are handed the address of a running
    // simulator; only the help text is exempt.
    if (!QFileInfo(options.simulatorProgram).isExecutable() && options.mode != BenchOptions::Mode::Help) {
        err << "zrbench: no simulator at " << options.simulatorProgram << " (build zrsim or use --simulator)\n";
        return 1;
    }

    // Every mode except Table returns from inside the switch, so the code below it runs in the
    // parent only.
    switch (options.mode) {
    case BenchOptions::Mode::Help:
        out << BenchOptions::usage();
        return 0;
    case BenchOptions::Mode::StartupChild:
        return runStartupChild(options.childAddress, options.childModules);
    case BenchOptions::Mode::PollChild:
        return runPollChild(options.childAddress, options.pollSeconds);
    case BenchOptions::Mode::MeasurePollChild:
        return runMeasurePollChild(options.childAddress, options.pollSeconds);
    case BenchOptions::Mode::HistoryChild:
        return runHistoryChild();
    case BenchOptions::Mode::LabPollChild:
        return runLabPollChild(labLink(options), options.pollSeconds);
    case BenchOptions::Mode::LabLatencyChild:
        return runLabLatencyChild(labLink(options), options.changes);
    case BenchOptions::Mode::LabTrendChild:
        return runLabTrendChild(options.redraws);
    case BenchOptions::Mode::LabMemoryChild:
        return runLabMemoryChild(options.childAddress);
    case BenchOptions::Mode::Soak:
        return runSoak(options);
    case BenchOptions::Mode::Table:
        break;
    }

    using Section = std::function<bool(const BenchOptions &, BenchTable &, QString &)>;
    // The array order is the running order, and the names are the ones the options are matched
    // against.
    const std::pair<const char *, Section> sections[] = {
        {"roundtrip", runRoundTripBench}, {"wait", runSilentWaitBench}, {"poll", runPollingBench},
        {"startup", runStartupBench},     {"table", runTempTableBench}, {"measure", runMeasureBench},
        {"pollrate", runPollRateBench}, {"lab", runLabBench},
    };
    BenchTable table;
    int failed = 0;
    for (const auto &section : sections) {
        const QString name = QString::fromLatin1(section.first);
        if (!options.runs(name))
            continue;
        err << "zrbench: " << name << "...\n";
        // The stream is buffered; without the flush the name would not appear until after a
        // section that may run for long.
        err.flush();
        QString sectionError;
        // A failed section does not stop the later ones, and rows it added before failing stay in
        // the table.
        if (!section.second(options, table, sectionError)) {
            err << "zrbench: " << name << ": " << sectionError << "\n";
            ++failed;
        }
    }
    out << table.toText();
    out << "\n" << table.missCount() << " target(s) missed" << (failed ? ", some sections failed" : "") << "\n";
    // Missed targets are only reported: with 3 missed and no section failed the exit code is still
    // 0.
    return failed ? 1 : 0;
}
