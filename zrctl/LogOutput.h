#ifndef LOGOUTPUT_H
#define LOGOUTPUT_H

#include <QFile>
#include <QSaveFile>
#include <QString>

class QTextStream;

// Where the rows of a log go: standard output, or the file named by --out.
// The file is opened before anything is sent, so that a destination that
// cannot be written costs no exchange. It appears (or replaces an old one,
// with --force) only together with its first row, written whole through a
// temporary file beside it; the rows after that are appended and flushed
// one by one, so that a stopped log keeps every row it wrote. A device or a
// named pipe is written in place from the start.
class LogOutput
{
public:
    // name empty or "-": standard output (out).
    LogOutput(const QString &name, QTextStream &out);

    QString name() const { return fileName; }

    // False with a message when the file exists and force is not given, or
    // when nothing can be written there.
    bool open(bool force, QString &error);
    // The header line; standard output gets it at once, a file with the
    // first row.
    bool writeHeader(const QString &line, QString &error);
    bool writeRow(const QString &line, QString &error);

private:
    bool toStandardOutput() const;
    bool append(const QByteArray &bytes, QString &error);
    bool fail(const QFileDevice &device, QString &error) const;

    QString fileName;
    QTextStream &out;
    QSaveFile first; // the header and the first row
    QFile rest;      // every row after them, or all rows of a device
};

#endif // LOGOUTPUT_H
