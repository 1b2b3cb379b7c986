#ifndef OUTPUTFILE_H
#define OUTPUTFILE_H

#include <QByteArray>
#include <QSaveFile>
#include <QString>

class QTextStream;

// A file that a command writes whole once it has all of it; "-" is standard
// output. It is opened before anything is sent, so that a destination that
// cannot be written costs no exchange with the module. The text goes to a
// temporary file beside the destination, which takes the destination's
// place only once all is written: on any failure nothing is created and an
// old file keeps its content. A device or a named pipe is written in place.
class OutputFile
{
public:
    explicit OutputFile(const QString &name);

    QString name() const { return fileName; }
    bool isStandardOutput() const;

    // False with a message when the file exists and force is not given, or
    // when nothing can be written there (no such folder, no permission).
    bool open(bool force, QString &error);
    // Writes text and puts the file in place, or writes it to out for "-";
    // false with a message when not all of it got there.
    bool commit(const QByteArray &text, QTextStream &out, QString &error);

private:
    QString fileName;
    bool special;
    QSaveFile file;
};

#endif // OUTPUTFILE_H
