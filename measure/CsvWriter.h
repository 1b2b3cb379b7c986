#ifndef CSVWRITER_H
#define CSVWRITER_H

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>

class QTextStream;

// The one writer of the CSV files (the log and the sweep): comma-separated
// cells, quoted where a cell holds a comma, a quote or a line end; every
// line is flushed to the file as it is written, so a crash or a Ctrl-C
// loses nothing written so far. An existing file is replaced only with force.
class CsvWriter
{
public:
    CsvWriter();
    ~CsvWriter();

    // Creates the file; false with a message when it exists and force is
    // false, or when it cannot be created.
    bool open(const QString &path, bool force, QString &error);
    // Writes to a stream instead (standard output), flushing it after every line.
    void attach(QTextStream &stream);

    // "# text" lines, one per line of text.
    bool comment(const QString &text);
    bool row(const QStringList &cells);

    QString errorText() const;
    QString path() const { return file.fileName(); }

    // 2024-05-01T12:00:00.125Z
    static QString timestamp(const QDateTime &time);
    // "voltage_mV"; the bare name without a unit.
    static QString column(const QString &name, const QString &unit = QString());
    static QString cell(const QString &text);

private:
    bool writeLine(const QString &line);

    QFile file;
    std::unique_ptr<QTextStream> fileStream;
    QTextStream *stream = nullptr;
};

#endif // CSVWRITER_H
