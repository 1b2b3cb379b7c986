/*
 * Measures how long the main dialog takes to show its first page, and how much memory it holds,
 * for several numbers of modules. For each number it starts one simulator and then a series of
 * child processes, each of which performs a single start-up and hands back its figures. Medians
 * over those runs become one table row per module count. The runs with the largest count also
 * supply the memory row, which is added after the loop.
 */
#include "BenchSections.h"

#include "BenchFormat.h"
#include "BenchModules.h"
#include "BenchStats.h"
#include "ChildRun.h"
#include "SimulatorProcess.h"

#include "app/MainDialog.h"

#include <QStringList>
#include <QVector>

#include <vector>

namespace {

const int moduleCounts[] = {1, 16, 255};
// Has to be one of the counts above, since memory figures are collected only in that round;
// otherwise the memory row is left out.
constexpr int memoryModuleCount = 255;
constexpr double targetStartupMs = 100.0;
// 120 MiB written in KiB, the unit of the children's figures: 122880.
constexpr double targetResidentKiB = 120.0 * 1024.0;
constexpr int childTimeoutMs = 60000;
constexpr int msDecimals = 1;

// Bus addresses 1 to count, SSPD modules at the odd ones and temperature
// modules at the even ones: the first page is an SSPD page.
QVector<SimulatorProcess::Module> modulesOf(int count)
{
    QVector<SimulatorProcess::Module> modules;
    for (int address = 1; address <= count; ++address) {
        const char *type = address % 2 ? benchModules::sspdType : benchModules::tempType;
        modules.append({address, QString::fromLatin1(type)});
    }
    return modules;
}

} // namespace

// Rows are added as each module count is finished, so a failure in a later round returns false
// with the earlier rows already in the table.
bool runStartupBench(const BenchOptions &options, BenchTable &table, QString &error)
{
    std::vector<double> residentBefore;
    std::vector<double> residentAfter;
    QStringList breakdown;
    for (const int count : moduleCounts) {
        // One simulator serves all runs of a module count. It is destroyed at the end of the
        // round, before the next one starts.
        SimulatorProcess simulator(options.simulatorProgram);
        if (!simulator.start(modulesOf(count), error))
            return false;

        std::vector<double> toPaint;
        std::vector<double> initializeExtra;
        std::vector<double> layout;
        std::vector<double> paint;
        for (int run = 0; run < options.startups; ++run) {
            // A new process for each run keeps fonts, styles and heap contents loaded by one
            // start-up from speeding up the next. The expected module count goes along so that the
            // child can check its page list.
            const QMap<QString, QString> figures = childRun::run(
                {QStringLiteral("--startup-child"), simulator.address().toString(), QString::number(count)},
                childTimeoutMs, error);
            // One failed child ends the whole section, so no median is built from an incomplete
            // series.
            if (figures.isEmpty())
                return false;
            toPaint.push_back(figures.value(QStringLiteral("query_end_to_paint_ms")).toDouble());
            // initialize() includes the fixed module list wait; what it adds is the cost.
            initializeExtra.push_back(figures.value(QStringLiteral("initialize_ms")).toDouble()
                                      - MainDialog::moduleListWaitMs);
            layout.push_back(figures.value(QStringLiteral("layout_ms")).toDouble());
            paint.push_back(figures.value(QStringLiteral("paint_ms")).toDouble());
            // Smaller counts are skipped, so the memory medians are not mixed across page numbers.
            if (count == memoryModuleCount) {
                residentBefore.push_back(figures.value(QStringLiteral("rss_before_kib")).toDouble());
                residentAfter.push_back(figures.value(QStringLiteral("rss_after_kib")).toDouble());
            }
        }
        // The verdict uses this median; the 90th percentile is displayed but not judged.
        const double median = benchStats::median(toPaint);
        table.addRow({QStringLiteral("start-up, %1 module%2: query end to first page painted")
                          .arg(count)
                          .arg(count == 1 ? QString() : QStringLiteral("s")),
                      benchFormat::medianAndP90(median, benchStats::percentile(toPaint, 0.9), QStringLiteral("ms"),
                                                msDecimals),
                      QStringLiteral("initialize() - 500 ms: %1 ms")
                          .arg(benchStats::median(initializeExtra), 0, 'f', msDecimals),
                      QStringLiteral("-"), QStringLiteral("< %1 ms").arg(targetStartupMs),
                      BenchTable::verdictOf(median < targetStartupMs)});
        // Layout and paint medians are taken separately, so they may come from different runs and
        // need not add up to a part of the row's median.
        breakdown << QStringLiteral("%1: %2 ms in layout passes, %3 ms painting")
                         .arg(count)
                         .arg(benchStats::median(layout), 0, 'f', msDecimals)
                         .arg(benchStats::median(paint), 0, 'f', msDecimals);
    }

    if (!residentAfter.empty()) {
        const double after = benchStats::median(residentAfter);
        const double before = benchStats::median(residentBefore);
        // The cost of the pages is the difference between two medians: 90 MiB after and 70 MiB
        // before give +20 MiB. The target applies to the full amount afterwards, window included.
        table.addRow({QStringLiteral("resident memory (VmRSS) with %1 pages").arg(memoryModuleCount),
                      benchFormat::mebibytes(after),
                      QStringLiteral("+%1 for the pages (window alone %2)")
                          .arg(benchFormat::mebibytes(after - before), benchFormat::mebibytes(before)),
                      QStringLiteral("-"), QStringLiteral("< %1").arg(benchFormat::mebibytes(targetResidentKiB)),
                      BenchTable::verdictOf(after < targetResidentKiB)});
    }
    // The collected breakdown becomes a single note, one entry per module count, separated by
    // semicolons.
    table.addNote(QStringLiteral("start-up: %1 fresh processes per module count; the clock runs from the main "
                                 "dialog's \"answer:\" log line to the first paint of page 0's reading; "
                                 "of that, by module count, %2")
                      .arg(options.startups)
                      .arg(breakdown.join(QStringLiteral("; "))));
    return true;
}
