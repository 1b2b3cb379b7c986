#include "LabLogger.h"

#include "measure/ModuleReading.h"
#include "measure/Poller.h"
#include "zrlab/LabSource.h"

namespace {

QStringList textsOf(const QVector<ModuleReading::Quantity> &quantities)
{
    QStringList texts;
    for (const ModuleReading::Quantity &q : quantities)
        texts << q.text;
    return texts;
}

// A round comes about once a polling interval, a little early or late: a
// row is due when the interval has nearly passed.
constexpr int roundJitterMs = Poller::defaultIntervalMs / 2;

} // namespace

LabLogger::LabLogger(LabSource &source, QObject *parent) : QObject(parent), source(source)
{
    connect(&source, &LabSource::sspdSampled, this, &LabLogger::takeSspd);
    connect(&source, &LabSource::temperatureSampled, this, &LabLogger::takeTemperature);
    connect(&source, &LabSource::refreshed, this, &LabLogger::writeRow);
}

bool LabLogger::start(const QString &path, const QVector<QPair<quint8, ModuleKind>> &modules, const QString &comment,
                      int intervalMs, QString &error)
{
    stop();
    // The file dialog has asked before an existing file is replaced.
    if (!writer.open(path, true, error))
        return false;
    if (!comment.isEmpty() && !writer.comment(comment)) {
        error = writer.errorText();
        return false;
    }
    QStringList header{ModuleReading::logTimestampColumn()};
    for (const auto &module : modules) {
        for (const QString &key : ModuleReading::keys(module.second))
            header << ModuleReading::logColumn(module.first, key);
    }
    if (!writer.row(header)) {
        error = writer.errorText();
        return false;
    }
    logged = modules;
    filePath = path;
    rowCount = 0;
    interval = intervalMs;
    sinceRow.invalidate();
    roundCells.clear();
    logging = true;
    emit rowsChanged(rowCount);
    return true;
}

void LabLogger::stop()
{
    logging = false;
    roundCells.clear();
}

void LabLogger::note(const QString &text)
{
    if (!logging)
        return;
    if (!writer.comment(CsvWriter::timestamp(QDateTime::currentDateTimeUtc()) + QLatin1Char(' ') + text)) {
        logging = false;
        emit failed(QStringLiteral("logging to %1 stopped: %2").arg(filePath, writer.errorText()));
    }
}

void LabLogger::takeSspd(quint8 address, const QDateTime &, const ZR7SDM0V1_Data_t &record)
{
    if (logging)
        roundCells.insert(address, textsOf(ModuleReading::ofSspd(record)));
}

void LabLogger::takeTemperature(quint8 address, const QDateTime &timeUtc, const ZR7TDM0V1_Data_t &record)
{
    // With its commutator off the module reads 0 K and 0 mbar, and just
    // after it is switched on it still settles: those cells stay empty, and
    // the commutator's cell and the sensor voltages say what the module read
    // (as zrctl log writes them). Followed while no log runs, too, so that a
    // log started meanwhile knows.
    const CommutatorSettle::State state = commutators.take(address, timeUtc, record);
    if (!logging)
        return;
    roundCells.insert(address,
                      textsOf(ModuleReading::ofTemperature(record, state == CommutatorSettle::State::Settling)));
}

void LabLogger::writeRow()
{
    if (!logging)
        return;
    // At the polling's own interval (or less) every round is a row.
    if (interval > source.pollIntervalMs() && sinceRow.isValid() && sinceRow.elapsed() < interval - roundJitterMs) {
        roundCells.clear();
        return;
    }
    sinceRow.start();
    QStringList cells{CsvWriter::timestamp(QDateTime::currentDateTimeUtc())};
    for (const auto &module : qAsConst(logged)) {
        const int width = ModuleReading::keys(module.second).size();
        const QStringList taken = roundCells.value(module.first);
        for (int i = 0; i < width; ++i)
            cells << (i < taken.size() ? taken.at(i) : QString());
    }
    roundCells.clear();
    if (!writer.row(cells)) {
        logging = false;
        emit failed(QStringLiteral("logging to %1 stopped: %2").arg(filePath, writer.errorText()));
        return;
    }
    ++rowCount;
    emit rowsChanged(rowCount);
}
