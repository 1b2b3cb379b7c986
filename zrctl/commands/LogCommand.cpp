#include "LogCommand.h"

#include "drivers/cZr7SdM0Driver.h"
#include "measure/CsvWriter.h"
#include "measure/ModuleReading.h"
#include "measure/UnitLink.h"
#include "transport/zrEventWait.h"
#include "zrctl/CommandSupport.h"
#include "zrctl/LogOutput.h"
#include "zrctl/ZrctlExitCode.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTextStream>

namespace LogCommand {

namespace {

const QString dataRequest = QStringLiteral("data request");

// A module of the log: named by its listed number, reached at its bus address.
struct LoggedModule
{
    int number;
    quint8 address;
    ModuleKind kind;
};

// The module's quantities from the answer to this read's own request;
// sentAt is when that request left, also when it went unanswered.
bool readModule(UnitLink &link, const LoggedModule &module, QVector<ModuleReading::Quantity> &quantities,
                QDateTime &sentAt, QString &error)
{
    UnitLink::Outcome outcome = UnitLink::Outcome::NoSuchModule;
    int recordSize = 0;
    if (module.kind == ModuleKind::Sspd) {
        ZR7SDM0V1_Data_t record{};
        recordSize = int(sizeof record);
        outcome = link.readSspd(module.address, record, nullptr, &sentAt);
        if (outcome == UnitLink::Outcome::Answered)
            quantities = ModuleReading::ofSspd(record);
    } else {
        ZR7TDM0V1_Data_t record{};
        recordSize = int(sizeof record);
        outcome = link.readTemperature(module.address, record, nullptr, &sentAt);
        if (outcome == UnitLink::Outcome::Answered)
            quantities = ModuleReading::ofTemperature(record);
    }
    if (outcome == UnitLink::Outcome::Answered)
        return true;
    error = CommandSupport::exchangeError(link, module.number, dataRequest, cZr7SdM0Driver::codeData, outcome,
                                          recordSize);
    return false;
}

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

    QVector<ModuleListParser::Entry> entries;
    const std::unique_ptr<UnitLink> unitLink =
        CommandSupport::openLink(options, context, CommandSupport::readableModule(), &entries);
    if (!unitLink)
        return exitNoAnswer;
    UnitLink &link = *unitLink;

    QVector<LoggedModule> modules;
    QVector<QPair<int, QStringList>> moduleKeys;
    for (const ModuleListParser::Entry &entry : qAsConst(entries)) {
        const ModuleKind kind = moduleKindOf(entry.typeText);
        modules.append({entry.number, ModuleListParser::busAddress(entry.number), kind});
        moduleKeys.append({entry.number, ModuleReading::keys(kind)});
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
        QDateTime rowTime;
        for (const LoggedModule &module : qAsConst(modules)) {
            QVector<ModuleReading::Quantity> quantities;
            QDateTime sentAt;
            QString error;
            if (readModule(link, module, quantities, sentAt, error)) {
                for (const ModuleReading::Quantity &q : qAsConst(quantities))
                    cells << q.text;
            } else {
                // The row goes on with empty cells; the log must not end on one lost answer.
                CommandSupport::fail(context, exitNoAnswer, error);
                for (int i = 0; i < ModuleReading::keys(module.kind).size(); ++i)
                    cells << QString();
            }
            // The row's time is that of its own first request as it left,
            // after any wait in the driver for a late answer of the row
            // before; while the unit is away nothing leaves, and the row
            // takes the time it was made.
            if (!rowTime.isValid())
                rowTime = sentAt.isValid() ? sentAt : QDateTime::currentDateTimeUtc();
        }
        cells.prepend(CsvWriter::timestamp(rowTime));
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
