#include "LogCommand.h"

#include "transport/zrEventWait.h"
#include "zrctl/CommandSupport.h"
#include "zrctl/LogOutput.h"
#include "zrctl/ModuleReader.h"
#include "zrctl/UnitConnection.h"
#include "zrctl/ZrctlExitCode.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTextStream>

#include <memory>
#include <vector>

namespace LogCommand {

namespace {


} // namespace

QString headerLine(const QVector<QPair<int, QStringList>> &moduleKeys)
{
    QStringList columns{ModuleReading::logTimestampColumn()};
    for (const auto &module : moduleKeys) {
        for (const QString &key : module.second)
            columns << ModuleReading::logColumn(module.first, key);
    }
    return columns.join(QLatin1Char(','));
}

int run(const ZrctlOptions &options, ZrctlContext &context)
{
    // Before anything is sent: a log that cannot be written is no log.
    LogOutput output(options.outFile, context.out);
    QString fileError;
    if (!output.open(options.force, fileError))
        return CommandSupport::usageError(context, options.command, fileError);

    const auto unit = CommandSupport::connectUnit(options, context);
    if (!unit)
        return exitNoAnswer;

    std::vector<std::unique_ptr<ModuleReader>> readers;
    QVector<QPair<int, QStringList>> moduleKeys;
    for (const int number : options.modules) {
        ModuleListParser::Entry entry;
        QString error;
        if (!CommandSupport::findModule(unit->modules(), number, CommandSupport::readableModule(), entry, error))
            return CommandSupport::fail(context, exitNoAnswer, error);
        const ModuleKind kind = moduleKindOf(entry.typeText);
        readers.push_back(std::make_unique<ModuleReader>(*unit, number, kind));
        moduleKeys.append({number, ModuleReading::keys(kind)});
    }

    if (!output.writeHeader(headerLine(moduleKeys), fileError))
        return CommandSupport::fail(context, exitOutput, fileError);

    context.stop.arm();
    QElapsedTimer clock;
    clock.start();
    qint64 due = 0;
    int rows = 0;
    while (!context.stop.requested()) {
        QStringList cells;
        for (const auto &reader : readers) {
            QVector<ModuleReading::Quantity> quantities;
            QString error;
            if (reader->read(quantities, error)) {
                for (const ModuleReading::Quantity &q : qAsConst(quantities))
                    cells << q.text;
            } else {
                // The row goes on with empty cells; the log must not end on one lost answer.
                CommandSupport::fail(context, exitNoAnswer, error);
                for (int i = 0; i < ModuleReading::keys(reader->kind()).size(); ++i)
                    cells << QString();
            }
        }
        // The row's time is that of its own first request as it left, after
        // any wait in the driver for a late answer of the row before.
        cells.prepend(readers.front()->lastRequestSent().toString(Qt::ISODateWithMs));
        // Rows that go nowhere are lost readings: the log ends at the first.
        if (!output.writeRow(cells.join(QLatin1Char(',')), fileError))
            return CommandSupport::fail(context, exitOutput,
                                        fileError + QStringLiteral(" (after %1 row(s))").arg(rows));
        ++rows;
        if (options.count > 0 && rows >= options.count)
            return exitDone;

        // Rows keep to the interval's grid; after a slow round the grid starts anew.
        due += options.intervalMs;
        qint64 remaining = due - clock.elapsed();
        if (remaining < 0) {
            due = clock.elapsed();
            remaining = 0;
        }
        zrEventWait::until([&context] { return context.stop.requested(); }, static_cast<int>(remaining));
    }
    CommandSupport::note(context, QStringLiteral("log stopped after %1 row(s)").arg(rows));
    return exitDone;
}

} // namespace LogCommand
