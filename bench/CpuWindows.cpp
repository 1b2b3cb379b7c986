/*
 * Measures the CPU time a process spends while its event loop runs, and reads such figures back.
 * In the child, measure() cuts the span into windows and prints each as a cpu/wall pair beside the
 * totals. In the parent, read() turns each pair into a share of one core and takes the median, so
 * the two functions must agree on keys and separators.
 */
#include "CpuWindows.h"

#include "BenchStats.h"
#include "ProcessUsage.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace cpuWindows {

namespace {

constexpr int msPerSecond = 1000;
constexpr double nsPerSecond = 1e9;

} // namespace

void runEventLoopFor(int ms)
{
    QEventLoop loop;
    // The loop is the timer's context object and is quit by it; exec() then returns here.
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

QString measure(int seconds)
{
    QStringList windows;
    const double cpuStart = processUsage::cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    int left = seconds;
    while (left > 0) {
        // The last window takes what is left: 12 seconds give windows of 5, 5 and 2.
        const int span = std::min(left, windowSeconds);
        const double before = processUsage::cpuSeconds();
        const qint64 windowStart = wall.nsecsElapsed();
        runEventLoopFor(span * msPerSecond);
        // The wall time is measured, not assumed to be span, since the timer may fire late.
        windows << QStringLiteral("%1/%2")
                       .arg(processUsage::cpuSeconds() - before, 0, 'f', 6)
                       .arg(double(wall.nsecsElapsed() - windowStart) / nsPerSecond, 0, 'f', 6);
        left -= span;
    }
    const double cpu = processUsage::cpuSeconds() - cpuStart;
    return QStringLiteral("cpu_s=%1 wall_s=%2 windows=%3")
        .arg(cpu, 0, 'f', 6)
        .arg(double(wall.nsecsElapsed()) / nsPerSecond, 0, 'f', 6)
        .arg(windows.join(QLatin1Char(',')));
}

bool read(const QMap<QString, QString> &figures, Share &share, QString &error)
{
    // The median of the windows resists a burst of noise; the totals are the whole span's.
    std::vector<double> shares;
    const QStringList windows = figures.value(QStringLiteral("windows")).split(QLatin1Char(','));
    for (const QString &window : windows) {
        const QStringList parts = window.split(QLatin1Char('/'));
        // "0.1/5.0" gives a share of 0.02. A missing "windows" word leaves one empty piece, which
        // is dropped here.
        if (parts.size() == 2 && parts.at(1).toDouble() > 0)
            shares.push_back(parts.at(0).toDouble() / parts.at(1).toDouble());
    }
    share.cpuSeconds = figures.value(QStringLiteral("cpu_s")).toDouble();
    share.wallSeconds = figures.value(QStringLiteral("wall_s")).toDouble();
    if (shares.empty() || share.wallSeconds <= 0) {
        error = QStringLiteral("the child gave no CPU windows");
        return false;
    }
    share.median = benchStats::median(shares);
    return true;
}

} // namespace cpuWindows
