#ifndef LABLOGGER_H
#define LABLOGGER_H

#include "modulelist/ModuleKind.h"
#include "drivers/ZR7SDM0V1Records.h"
#include "drivers/ZR7TDM0V1Records.h"
#include "measure/CsvWriter.h"
#include "measure/CommutatorSettle.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QVector>

class LabSource;

// CSV logging of every quantity of every polled module, in zrctl log's
// format after "#" lines that say what was logged (LogHeader): a header
// line, then a row per polling round, or per interval when that is longer,
// with the time and each module's readings of that round; a module that
// did not answer in the round gets empty cells, so a row never carries an
// old reading.
class LabLogger : public QObject
{
    Q_OBJECT
public:
    explicit LabLogger(LabSource &source, QObject *parent = nullptr);

    // A row at least this often, so that a log shows it is alive.
    static constexpr int longestIntervalMs = 60 * 60 * 1000;

    // Creates (or replaces) the file and writes the comment lines (none when
    // empty) and the header for these modules; a row at most every intervalMs.
    bool start(const QString &path, const QVector<QPair<quint8, ModuleKind>> &modules, const QString &comment,
               int intervalMs, QString &error);
    void stop();
    // Something the rows cannot tell, as a "#" line with its time between
    // them; nothing while no log runs.
    void note(const QString &text);
    bool isLogging() const { return logging; }
    QString path() const { return filePath; }
    int rows() const { return rowCount; }
    int intervalMs() const { return interval; }

signals:
    void rowsChanged(int rows);
    // Writing failed; logging has stopped.
    void failed(const QString &error);

private:
    void takeSspd(quint8 address, const QDateTime &timeUtc, const ZR7SDM0V1_Data_t &record);
    void takeTemperature(quint8 address, const QDateTime &timeUtc, const ZR7TDM0V1_Data_t &record);
    void writeRow();

    LabSource &source;
    CsvWriter writer;
    bool logging = false;
    QString filePath;
    int rowCount = 0;
    int interval = 0;
    // Since the last row was written; invalid before the first.
    QElapsedTimer sinceRow;
    QVector<QPair<quint8, ModuleKind>> logged;
    // The cells of each module's reading in the round under way.
    QMap<quint8, QStringList> roundCells;
    CommutatorSettle commutators;
};

#endif // LABLOGGER_H
