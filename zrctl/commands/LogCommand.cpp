/*
 * Logs module readings as CSV rows, to standard output or a file. run() opens the output first,
 * then the link, and takes the columns from the module kinds. From there an event loop drives the
 * work: LogRows delivers rows by signal until the count, a failed write or a stop request leads to
 * LogRows::stop(), and its finished signal ends the loop. The handlers share the locals rows,
 * outputLost and fileError, from which the final message and exit code are chosen.
 */
#include "LogCommand.h"

#include "drivers/cZr7SdM0Driver.h"
#include "measure/CsvWriter.h"
#include "measure/ModuleReading.h"
#include "measure/UnitLink.h"
#include "zrctl/CommandLoop.h"
#include "zrctl/CommandSupport.h"
#include "zrctl/LogRows.h"
#include "zrctl/LocalFile.h"
#include "zrctl/ZrctlExitCode.h"

#include <QDateTime>
#include <QTextStream>

namespace LogCommand {

// Columns follow the order of moduleKeys, so modules 3 and 5 with keys a,b and a give the
// timestamp, both columns of 3, then the one of 5.
QStringList headerColumns(const QVector<QPair<int, QStringList>> &moduleKeys)
{
    QStringList columns{ModuleReading::logTimestampColumn()};
    for (const auto &module : moduleKeys) {
        for (const QString &key : module.second)
            columns << ModuleReading::logColumn(module.first, key);
    }
    return columns;
}

int run(const ZrctlOptions &options, ZrctlContext &context)
{
    // Before anything is sent: a log that cannot be written is no log.
    CsvWriter output;
    const bool toStandardOutput = options.outFile.isEmpty() || LocalFile::isStandardStream(options.outFile);
    QString fileError;
    if (toStandardOutput)
        output.attach(context.out);
    else if (!output.open(options.outFile, options.force, fileError))
        return CommandSupport::usageError(context, options.command, fileError);
    const auto writeError = [&] {
        return toStandardOutput ? LocalFile::standardOutputError(context.out)
                                : QStringLiteral("cannot write %1: %2").arg(options.outFile, output.errorText());
    };

    QVector<ModuleListParser::Entry> entries;
    const std::unique_ptr<UnitLink> unitLink =
        CommandSupport::openLink(options, context, CommandSupport::readableModule(), &entries);
    if (!unitLink)
        return exitNoAnswer;
    UnitLink &link = *unitLink;

    QVector<LogRows::Module> modules;
    QVector<QPair<int, QStringList>> moduleKeys;
    // One pass fills both lists, which keeps the header's module order the same as the one LogRows
    // works through.
    for (const ModuleListParser::Entry &entry : qAsConst(entries)) {
        const ModuleKind kind = moduleKindOf(entry.typeText);
        modules.append({entry.number, ModuleListParser::busAddress(entry.number), kind});
        moduleKeys.append({entry.number, ModuleReading::keys(kind)});
    }

    if (!output.header(headerColumns(moduleKeys)))
        return CommandSupport::fail(context, exitOutput, writeError());

    LogRows logRows(link, modules, options.intervalMs);
    CommandLoop loop;
    int rows = 0;
    bool outputLost = false;
    QObject::connect(&logRows, &LogRows::readFailed, &logRows, [&context](const QString &message) {
        // The row goes on with empty cells; the log must not end on one lost answer.
        CommandSupport::fail(context, exitNoAnswer, message);
    });
    QObject::connect(&logRows, &LogRows::rowReady, &logRows, [&](const QDateTime &timeUtc, const QStringList &cells) {
        // A row that still arrives after the failed write is dropped, so fileError and rows keep
        // their values from that moment.
        if (outputLost)
            return;
        // Rows that go nowhere are lost readings: the log ends at the first.
        if (!output.row(QStringList{CsvWriter::timestamp(timeUtc)} + cells)) {
            fileError = writeError();
            outputLost = true;
            logRows.stop();
            return;
        }
        ++rows;
        // A count of 0 means no limit; with 3, the third written row asks for the stop.
        if (options.count > 0 && rows >= options.count)
            logRows.stop();
    });
    QObject::connect(&logRows, &LogRows::finished, &logRows, [&loop] { loop.quit(); });
    // The link tries a lost unit again by itself; the rows go on meanwhile.
    QObject::connect(&link, &UnitLink::stateChanged, &logRows, [&](UnitLink::State state) {
        if (state == UnitLink::State::Lost && !logRows.isStopping())
            CommandSupport::note(context, link.errorText() + QStringLiteral("; trying again"));
        else if (state == UnitLink::State::Connected)
            CommandSupport::note(context, QStringLiteral("connected again to the unit at %1").arg(link.unitText()));
    });

    context.stop.arm();
    context.stop.setListener([&logRows] {
        // The queued call runs stop() from the event loop, not inside the listener.
        QMetaObject::invokeMethod(&logRows, &LogRows::stop, Qt::QueuedConnection);
    });
    logRows.start();
    // Catches a stop requested before the listener was in place, which might otherwise go
    // unnoticed.
    if (context.stop.requested())
        logRows.stop();
    loop.run();
    // The listener refers to the local logRows, so it must be gone before this function returns.
    context.stop.setListener({});
    link.close();

    if (outputLost)
        return CommandSupport::fail(context, exitOutput, fileError + QStringLiteral(" (after %1 row(s))").arg(rows));
    // A stop that comes once the count is reached is not worth a note: the log is complete.
    if (context.stop.requested() && !(options.count > 0 && rows >= options.count))
        CommandSupport::note(context, QStringLiteral("log stopped after %1 row(s)").arg(rows));
    return exitDone;
}

} // namespace LogCommand
