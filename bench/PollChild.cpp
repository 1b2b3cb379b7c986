#include "PollChild.h"

#include "ProcessUsage.h"

#include "app/MainDialog.h"
#include "drivers/cZr7SdM0Driver.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Start-up traffic and the first paints are over by then.
constexpr int settleMs = 1500;
constexpr int windowSeconds = 5;
constexpr int msPerSecond = 1000;

// Runs the event loop, as the program does after start-up, for ms.
void runEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int runPollChild(const QHostAddress &address, int seconds)
{
    MainDialog dialog;
    dialog.setAddress(address);
    dialog.show();
    dialog.initialize();

    auto *driver = dialog.findChild<cZr7SdM0Driver *>();
    if (!driver) {
        std::fprintf(stderr, "zrbench: the main dialog made no SSPD page\n");
        return 1;
    }
    int answered = 0;
    QObject::connect(driver, &cZr7SdM0Driver::dataUpdated, &dialog, [&answered] { ++answered; });
    runEventLoopFor(settleMs);
    answered = 0;

    QStringList windows;
    const double cpuStart = processUsage::cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    int left = seconds;
    while (left > 0) {
        const int span = std::min(left, windowSeconds);
        const double before = processUsage::cpuSeconds();
        const qint64 windowStart = wall.nsecsElapsed();
        runEventLoopFor(span * msPerSecond);
        windows << QStringLiteral("%1/%2")
                       .arg(processUsage::cpuSeconds() - before, 0, 'f', 6)
                       .arg(double(wall.nsecsElapsed() - windowStart) / 1e9, 0, 'f', 6);
        left -= span;
    }
    const double cpu = processUsage::cpuSeconds() - cpuStart;
    const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;

    QTextStream out(stdout);
    out << "cpu_s=" << QString::number(cpu, 'f', 6) << " wall_s=" << QString::number(wallSeconds, 'f', 6)
        << " polls=" << answered << " windows=" << windows.join(QLatin1Char(',')) << "\n";
    return 0;
}
