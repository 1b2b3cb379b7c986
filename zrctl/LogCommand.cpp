/*
 * Logs the readings of the modules named as arguments, one comma-separated row per interval, until
 * the wanted number of rows is written or a stop is requested. The arguments and the output name
 * are checked first, then the unit is connected and each module looked up, and only then is the
 * output opened, so an earlier failure leaves an existing file as it was. Readers and column keys
 * are built in the same order, which keeps cells under their headings.
 */
#include "LogCommand.h"

#include "transport/zrEventWait.h"
#include "zrctl/CommandSupport.h"
#include "zrctl/LocalFile.h"
#include "zrctl/ModuleReader.h"
#include "zrctl/PrintableText.h"
#include "zrctl/UnitConnection.h"
#include "zrctl/ZrctlExitCode.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTextStream>

#include <memory>
#include <vector>

namespace LogCommand {

namespace {

// The writer of the rows: the file named by --out, or standard output.
struct LogOutput
{
    QFile file;
    // Null means standard output. Declared after file and so destroyed before it, because its
    // destructor still flushes into that device.
    std::unique_ptr<QTextStream> fileStream;
    QTextStream *stream = nullptr;

    bool write(const QString &line)
    {
        *stream << line << '\n';
        // A row passes two buffers: this empties the stream's into the QFile, and file.flush()
        // below hands the QFile's to the system.
        stream->flush();
        if (!fileStream)
            return true;
        return file.flush() && fileStream->status() == QTextStream::Ok;
    }
};

} // namespace

// The timestamp comes first, then each module's keys in turn: modules with 3 and 2 keys make 1 + 3
// + 2 = 6 columns.
QString headerLine(const QVector<QPair<quint8, QStringList>> &moduleKeys)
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
    QVector<quint8> addresses;
    // A module named twice would give two sets of columns with the same names.
    QSet<quint8> taken;
    for (const QString &argument : options.arguments) {
        quint8 address = 0;
        QString error;
        if (!ZrctlOptions::parseAddress(argument, address, error))
            return CommandSupport::usageError(context, options.command, error);
        if (taken.contains(address))
            return CommandSupport::usageError(context, options.command,
                                              QStringLiteral("module %1 is named twice").arg(address));
        taken.insert(address);
        addresses << address;
    }
    QString fileError;
    if (!options.outFile.isEmpty() && !LocalFile::mayCreate(options.outFile, options.force, fileError))
        return CommandSupport::usageError(context, options.command, fileError);

    const auto unit = CommandSupport::connectUnit(options, context);
    if (!unit)
        return exitNoAnswer;

    std::vector<std::unique_ptr<ModuleReader>> readers;
    QVector<QPair<quint8, QStringList>> moduleKeys;
    for (const quint8 address : qAsConst(addresses)) {
        ModuleListParser::Entry entry;
        QString error;
        if (!unit->find(address, entry, error))
            return CommandSupport::fail(context, exitNoAnswer, error);
        const ModuleKind kind = moduleKindOf(entry.typeText);
        // ModuleReader takes only the two known kinds, so any other ends the command before a row
        // is begun.
        if (kind == ModuleKind::Unknown)
            return CommandSupport::fail(
                context, exitNoAnswer,
                QStringLiteral("module %1 is listed with type \"%2\", a kind zrctl cannot read")
                    .arg(address)
                    .arg(PrintableText::of(entry.typeText)));
        readers.push_back(std::make_unique<ModuleReader>(*unit, address, kind));
        moduleKeys.append({address, ModuleReading::keys(kind)});
    }

    LogOutput output;
    output.stream = &context.out;
    if (!options.outFile.isEmpty() && !LocalFile::isStandardStream(options.outFile)) {
        output.file.setFileName(options.outFile);
        if (!output.file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            return CommandSupport::fail(
                context, exitUsage,
                QStringLiteral("cannot create %1: %2").arg(options.outFile, output.file.errorString()));
        output.fileStream = std::make_unique<QTextStream>(&output.file);
        output.stream = output.fileStream.get();
    }
    const QString writeError = QStringLiteral("cannot write %1: %2");
    if (!output.write(headerLine(moduleKeys)))
        return CommandSupport::fail(context, exitUsage, writeError.arg(options.outFile, output.file.errorString()));

    context.stop.arm();
    QElapsedTimer clock;
    clock.start();
    qint64 due = 0;
    int rows = 0;
    while (!context.stop.requested()) {
        // Taken before the first module is asked, so it marks the start of the round, not the
        // moment of each reading.
        QStringList cells{QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)};
        for (const auto &reader : readers) {
            QVector<ModuleReading::Quantity> quantities;
            QString error;
            // On failure fail() serves only for its message; its exit code is dropped, so a lost
            // answer does not change the run's result.
            if (reader->read(quantities, error)) {
                for (const ModuleReading::Quantity &q : qAsConst(quantities))
                    cells << q.text;
            } else {
                // The row goes on with empty cells; the log must not end on one lost answer.
                CommandSupport::fail(context, exitNoAnswer, error);
                // One empty cell per heading of this module keeps the later modules' cells in
                // their own columns.
                for (int i = 0; i < ModuleReading::keys(reader->kind()).size(); ++i)
                    cells << QString();
            }
        }
        if (!output.write(cells.join(QLatin1Char(','))))
            return CommandSupport::fail(context, exitUsage,
                                        writeError.arg(options.outFile, output.file.errorString()));
        ++rows;
        // A count of 0 or less sets no limit. Checked before the wait, so no idle interval follows
        // the last row.
        if (options.count > 0 && rows >= options.count)
            return exitDone;

        // Rows keep to the interval's grid; after a slow round the grid starts anew.
        due += options.intervalMs;
        // At 1000 ms, a first round ending at 200 leaves 800 to wait. If the second, begun at
        // 1000, ends at 2300, remaining is 2000 - 2300 = -300: due becomes 2300, the next row
        // starts at once and the one after is due at 3300.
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
