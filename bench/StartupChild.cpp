/*
 * Performs one start-up of the main dialog and prints its timings and memory as a line of
 * key=value pairs. The order matters: the answer callback is registered first, the empty window is
 * shown and settles, and only then are the paint filter installed and initialize() called. The log
 * handler and the paint filter use the same clock, so their moments can be subtracted. The quiet
 * log must have been installed beforehand, as that starts the clock.
 */
#include "StartupChild.h"

#include "EventTimingApplication.h"
#include "FirstReadingPaint.h"
#include "ProcessUsage.h"
#include "QuietLog.h"

#include "app/MainDialog.h"
#include "transport/zrEventWait.h"

#include <QElapsedTimer>
#include <QListWidget>
#include <QTextStream>

#include <cstdio>

namespace {

// Generous: the first page's reading is one round trip on loopback.
constexpr int paintTimeoutMs = 10000;
constexpr double nsPerMs = 1e6;

} // namespace

int runStartupChild(const QHostAddress &address, int expectedModules)
{
    const QElapsedTimer &clock = quietLog::clock();
    // Layout passes and paints are timed from the end of the query on.
    auto *timingApp = qobject_cast<EventTimingApplication *>(qApp);
    // Registered before initialize(), during which the answer line is expected; a later
    // registration could miss it.
    quietLog::onModuleListAnswer([timingApp] {
        if (timingApp)
            timingApp->startTiming();
    });

    MainDialog dialog;
    dialog.setAddress(address);
    dialog.show();
    // The window itself (style, fonts, first paint) is not what is measured:
    // let it settle before the clock counts.
    QCoreApplication::processEvents();
    // The baseline for the memory of the pages: the window is up, but initialize() has not run.
    const qint64 residentBefore = processUsage::residentKiB();

    // Installed only after the events above were processed, so paints of the empty window do not
    // reach it.
    FirstReadingPaint firstPaint(clock);
    qApp->installEventFilter(&firstPaint);

    const qint64 initializeStart = clock.nsecsElapsed();
    dialog.initialize();
    const qint64 initializeEnd = clock.nsecsElapsed();
    // The paint may come after initialize() has returned, so events are processed until it is seen
    // or 10 s have passed.
    zrEventWait::until([&firstPaint] { return firstPaint.seen(); }, paintTimeoutMs);
    qApp->removeEventFilter(&firstPaint);
    if (timingApp)
        timingApp->stopTiming();
    const qint64 residentAfter = processUsage::residentKiB();

    // A dialog without a list widget counts as 0 rows and so fails the check below, unless 0
    // modules were expected.
    const auto *list = dialog.findChild<QListWidget *>();
    const int rows = list ? list->count() : 0;
    // The figures are printed only when the page was painted, the answer line was logged and the
    // row count matches. Otherwise the exit code is 1 and standard output stays empty.
    if (!firstPaint.seen() || quietLog::moduleListAnswerNs() < 0 || rows != expectedModules) {
        std::fprintf(stderr, "zrbench: start-up with %d modules: %d rows, first page %s\n", expectedModules, rows,
                     firstPaint.seen() ? "painted" : "never painted");
        return 1;
    }

    QTextStream out(stdout);
    // Nanoseconds become milliseconds: an answer at 790500000 and a paint at 812000000 give 21.5.
    // Layout and paint times are -1 when the application object is not the timing one.
    out << "query_end_to_paint_ms=" << double(firstPaint.atNs() - quietLog::moduleListAnswerNs()) / nsPerMs
        << " initialize_ms=" << double(initializeEnd - initializeStart) / nsPerMs
        << " layout_ms=" << (timingApp ? double(timingApp->layoutNs()) / nsPerMs : -1.0)
        << " paint_ms=" << (timingApp ? double(timingApp->paintNs()) / nsPerMs : -1.0)
        << " rss_before_kib=" << residentBefore << " rss_after_kib=" << residentAfter << " rows=" << rows << "\n";
    return 0;
}
