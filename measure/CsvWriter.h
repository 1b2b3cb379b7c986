#ifndef CSVWRITER_H
#define CSVWRITER_H

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QStringList>

class QTextStream;

// The one writer of the CSV files (logs, sweeps, exports): comma-separated
// cells, quoted where a cell holds a comma, a quote or a line end.
//
// A plain file appears (or replaces an old one, with force) only together
// with its first row, written whole through a temporary file beside it:
// a command that fails before it has a row leaves no file, or the old one
// as it was. The lines after that are appended and flushed one by one, so
// a crash or a Ctrl-C loses nothing written so far. A device, a named pipe
// or a socket is written in place from the start (replacing it through a
// temporary file would put a plain file where /dev/null was). A stream
// (standard output) gets every line at once, flushed. A write that does
// not get through returns false, errorText() says why; a reader that went
// away (a broken pipe) is such a failure, never a signal that ends the
// program, as long as the program ignores SIGPIPE.
class CsvWriter
{
public:
    CsvWriter();
    ~CsvWriter();

    // Checks that path may be written: false with a message when it exists
    // and force is false, or when nothing can be written there.
    bool open(const QString &path, bool force, QString &error);
    // Writes to a stream instead (standard output), flushing it after every line.
    void attach(QTextStream &stream);

    // "# text" lines, one per line of text.
    bool comment(const QString &text);
    // The column names: with a new file they wait for its first row.
    bool header(const QStringList &columns);
    // The first one puts a new file in place with every line before it.
    bool row(const QStringList &cells);
    // Puts a file that is still waiting for its first row in place with
    // what it holds (a sweep without a point still keeps its parameters and
    // its result); one with nothing written stays away.
    bool close();

    // Why the last write failed.
    QString errorText() const;
    QString path() const { return fileName; }

    // A device, a named pipe or a socket: written in place.
    static bool isSpecialFile(const QString &path);
    // "log.csv exists already; give --force to replace it"
    static QString existsText(const QString &path);

    // 2024-05-01T12:00:00.125Z
    static QString timestamp(const QDateTime &time);
    // "voltage_mV"; the bare name without a unit.
    static QString column(const QString &name, const QString &unit = QString());
    static QString cell(const QString &text);
    static QString line(const QStringList &cells);

private:
    enum class Target {
        None,
        Stream,  // attach()
        Waiting, // a new file, its lines gathered until the first row
        File,    // a file in place: appended and flushed line by line
    };

    bool writeLine(const QString &line);
    bool putInPlace();
    bool append(const QByteArray &bytes);
    void reset();

    Target target = Target::None;
    QString fileName;
    bool replace = false;
    bool anyLine = false;
    QSaveFile first;
    QFile rest;
    QTextStream *stream = nullptr;
    QString failure;
};

#endif // CSVWRITER_H
