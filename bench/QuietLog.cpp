/*
 * Filters the Qt log and notes when the module list answer appears in it. install() starts the
 * clock and puts the handler in place; from then on the first matching debug line stores its time
 * and runs the registered action. The state is shared by the whole process.
 */
#include "QuietLog.h"

#include <QString>

#include <cstdio>

namespace quietLog {

namespace {

QElapsedTimer logClock;
qint64 answerNs = -1;
std::function<void()> answerAction;
// The main dialog's line right after its start-up query.
const char *const answerLinePrefix = "answer: ";

void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // The check for a negative time lets only the first answer line count until install() resets
    // it.
    if (type == QtDebugMsg && answerNs < 0 && message.startsWith(QLatin1String(answerLinePrefix))) {
        // Taken before the action runs, so the action's own time is not part of the moment.
        answerNs = logClock.nsecsElapsed();
        if (answerAction)
            answerAction();
    }
    if (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg)
        return;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

} // namespace

void install()
{
    logClock.start();
    answerNs = -1;
    qInstallMessageHandler(handle);
}

const QElapsedTimer &clock()
{
    return logClock;
}

void onModuleListAnswer(std::function<void()> action)
{
    answerAction = std::move(action);
}

qint64 moduleListAnswerNs()
{
    return answerNs;
}

} // namespace quietLog
