/*
 * Shows the main dialog with its polling running and measures the process's CPU time while
 * counting the SSPD driver's answers.
 */
#include "PollChild.h"

#include "CpuWindows.h"

#include "app/MainDialog.h"
#include "drivers/cZr7SdM0Driver.h"

#include <QTextStream>

#include <cstdio>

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
    cpuWindows::runEventLoopFor(cpuWindows::settleMs);
    // Answers during settling are dropped, so polls and CPU windows cover the same time.
    answered = 0;
    const QString figures = cpuWindows::measure(seconds);

    QTextStream out(stdout);
    out << figures << " polls=" << answered << "\n";
    return 0;
}
