#include "TableCommands.h"

#include "drivers/cZr7TdM0Driver.h"
#include "zrctl/CommandSupport.h"
#include "zrctl/LocalFile.h"
#include "zrctl/ModuleRequest.h"
#include "zrctl/NumberText.h"
#include "zrctl/OutputFile.h"
#include "zrctl/TempTableFile.h"
#include "zrctl/TransferProgress.h"
#include "zrctl/ZrctlExitCode.h"

#include <QTextStream>

#include <algorithm>
#include <cstring>

namespace TableCommands {

namespace {

constexpr int chunkSize = cZr7TdM0Driver::tempTableChunkSize;
constexpr int chunks = cZr7TdM0Driver::tempTableSize / chunkSize;
constexpr int entryBytes = int(sizeof(ZR7TDM0V1_TempTableEntry_t));
constexpr int tableBytes = cZr7TdM0Driver::tempTableSize * entryBytes;
// The driver's last failed attempt ends a transfer.
constexpr int failedAttempts = cZr7TdM0Driver::tempTableMaxTimeouts + 1;
static_assert(TempTableFile::rows == cZr7TdM0Driver::tempTableSize, "the file has one row per table entry");
static_assert(cZr7TdM0Driver::tempTableSize % chunkSize == 0, "every chunk of a transfer is a whole one");

const QString tableRead = QStringLiteral("table read");
const QString tableWrite = QStringLiteral("table write");

// The temperature module and the link's driver of it. A transfer is many
// requests in turn with the driver's own retries: the command makes it on
// the driver at its top level, with nothing else on the link meanwhile.
struct TableTarget
{
    CommandSupport::ModuleTarget module;
    cZr7TdM0Driver *driver = nullptr; // null when the module was not reached
    int number = 0;
};

TableTarget connectTemperature(const ZrctlOptions &options, ZrctlContext &context)
{
    TableTarget target{CommandSupport::reachModule(options, context, CommandSupport::temperatureModule())};
    target.number = target.module.number;
    if (target.module)
        target.driver = target.module.link->temperature(target.module.address());
    // Another entry with the same bus address came first in the list.
    if (target.module && !target.driver)
        target.module.exitCode = CommandSupport::fail(
            context, exitNoAnswer,
            QStringLiteral("module %1 cannot be reached: its bus address %2 belongs to a module listed before it")
                .arg(target.number)
                .arg(target.module.address()));
    return target;
}

// Why a transfer the driver gave up failed: the chunk it failed at and what
// its last attempt got. "module 12 did not answer the table read (code 40)
// of chunk 3 of 10 (entries 20-29); the transfer gave up after 6 failed attempts"
QString transferFailure(const TableTarget &target, bool reading)
{
    const cZr7TdM0Driver *driver = target.driver;
    const int first = driver->tempTableTransferIndex();
    const int count = std::min(chunkSize, cZr7TdM0Driver::tempTableSize - first);
    const QString request = QStringLiteral("the %1 (code %2) of chunk %3 of %4 (entries %5-%6)")
                                .arg(reading ? tableRead : tableWrite)
                                .arg(reading ? cZr7TdM0Driver::codeReadTempTable : cZr7TdM0Driver::codeWriteTempTable)
                                .arg(first / chunkSize + 1)
                                .arg(chunks)
                                .arg(first)
                                .arg(first + count - 1);
    const int length = driver->answerLength();
    const QString what = length < 0 ? QStringLiteral("module %1 did not answer %2").arg(target.number).arg(request)
                                    : QStringLiteral("module %1 answered %2 with %3 data bytes instead of %4")
                                          .arg(target.number)
                                          .arg(request)
                                          .arg(length)
                                          .arg(count * entryBytes);
    return what + QStringLiteral("; the transfer gave up after %1 failed attempts").arg(failedAttempts);
}

// Reads the whole table into the driver; true only when every chunk came
// back whole, each as the answer to its own request.
bool receive(const TableTarget &target, const QString &label, ZrctlContext &context, QString &error)
{
    bool complete = false;
    {
        TransferProgress progress(*target.driver, true, label, context);
        complete = target.driver->receiveTempTable();
    }
    if (!complete)
        error = transferFailure(target, true);
    return complete;
}

QString entryText(const ZR7TDM0V1_TempTableEntry_t &entry)
{
    return NumberText::fromFloat(entry.value[0]) + QStringLiteral(", ") + NumberText::fromFloat(entry.value[1]);
}

} // namespace

int get(const ZrctlOptions &options, ZrctlContext &context)
{
    const int number = options.modules.at(0);
    QString error;
    // Before anything is sent: a table that cannot be saved is not read.
    OutputFile file(options.arguments.at(1));
    if (!file.open(options.force, error))
        return CommandSupport::usageError(context, options.command, error);

    TableTarget target = connectTemperature(options, context);
    if (!target.driver)
        return target.module.exitCode;
    if (!receive(target, QStringLiteral("reading table"), context, error))
        return CommandSupport::fail(context, exitNoAnswer, error + QStringLiteral("; nothing was saved"));

    if (!file.commit(TempTableFile::write(target.driver->tempTable()), context.out, error))
        return CommandSupport::fail(context, exitOutput, error + QStringLiteral("; nothing was saved"));
    if (!file.isStandardOutput())
        CommandSupport::note(context, QStringLiteral("module %1: table of %2 entries saved to %3")
                                          .arg(number)
                                          .arg(TempTableFile::rows)
                                          .arg(file.name()));
    return exitDone;
}

int put(const ZrctlOptions &options, ZrctlContext &context)
{
    const int number = options.modules.at(0);
    QString error;
    const QString fileName = options.arguments.at(1);
    QByteArray text;
    if (!LocalFile::read(fileName, TempTableFile::maxFileSize, text, error))
        return CommandSupport::usageError(context, options.command, error);
    ZR7TDM0V1_TempTableEntry_t table[TempTableFile::rows] = {};
    if (!TempTableFile::read(text, table, error))
        return CommandSupport::usageError(context, options.command,
                                          QStringLiteral("%1: %2; nothing was sent").arg(fileName, error));

    TableTarget target = connectTemperature(options, context);
    if (!target.driver)
        return target.module.exitCode;
    cZr7TdM0Driver *driver = target.driver;

    std::memcpy(driver->tempTable(), table, tableBytes);
    bool written = false;
    {
        TransferProgress progress(*driver, false, QStringLiteral("writing table"), context);
        written = driver->sendTempTable();
    }
    if (!written)
        return CommandSupport::fail(context, exitNoAnswer,
                                    transferFailure(target, false)
                                        + QStringLiteral("; the module may hold part of the new table"));

    // What the module answers from now on is what it holds: start from zero
    // so that nothing of the file can pass for a read-back entry.
    std::memset(driver->tempTable(), 0, tableBytes);
    if (!receive(target, QStringLiteral("reading back  "), context, error))
        return CommandSupport::fail(context, exitNoAnswer, error + QStringLiteral("; the write is not confirmed"));
    for (int i = 0; i < TempTableFile::rows; ++i) {
        if (std::memcmp(&driver->tempTable()[i], &table[i], sizeof table[i]) != 0)
            return CommandSupport::fail(context, exitNoAnswer,
                                        QStringLiteral("module %1 holds another table after the write: entry %2 "
                                                       "reads %3 where %4 has %5")
                                            .arg(number)
                                            .arg(i)
                                            .arg(entryText(driver->tempTable()[i]), fileName, entryText(table[i])));
    }
    CommandSupport::note(context, QStringLiteral("module %1: table of %2 entries written from %3 and read back")
                                      .arg(number)
                                      .arg(TempTableFile::rows)
                                      .arg(fileName));
    return exitDone;
}

} // namespace TableCommands
