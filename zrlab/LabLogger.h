#ifndef LABLOGGER_H
#define LABLOGGER_H

#include "modulelist/ModuleKind.h"
#include "drivers/ZR7SDM0V1Records.h"
#include "drivers/ZR7TDM0V1Records.h"
#include "measure/CsvWriter.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QVector>

class Poller;

// CSV logging of every quantity of every polled module, in zrctl log's
// format: a header line, then one row per polling round with the time and
// each module's readings of that round; a module that did not answer in
// the round gets empty cells, so a row never carries an old reading.
class LabLogger : public QObject
{
    Q_OBJECT
public:
    explicit LabLogger(Poller &poller, QObject *parent = nullptr);

    // Creates (or replaces) the file and writes the header for these modules.
    bool start(const QString &path, const QVector<QPair<quint8, ModuleKind>> &modules, QString &error);
    void stop();
    bool isLogging() const { return logging; }
    QString path() const { return filePath; }
    int rows() const { return rowCount; }

signals:
    void rowsChanged(int rows);
    // Writing failed; logging has stopped.
    void failed(const QString &error);

private:
    void takeSspd(quint8 address, const QDateTime &timeUtc, const ZR7SDM0V1_Data_t &record);
    void takeTemperature(quint8 address, const QDateTime &timeUtc, const ZR7TDM0V1_Data_t &record);
    void writeRow();

    CsvWriter writer;
    bool logging = false;
    QString filePath;
    int rowCount = 0;
    QVector<QPair<quint8, ModuleKind>> logged;
    // The cells of each module's reading in the round under way.
    QMap<quint8, QStringList> roundCells;
};

#endif // LABLOGGER_H
