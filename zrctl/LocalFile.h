#ifndef LOCALFILE_H
#define LOCALFILE_H

#include <QByteArray>
#include <QString>

class QTextStream;

// The files a command reads and writes on this computer, "-" standing for
// standard input or output. A file is never replaced unless asked.
namespace LocalFile {

bool isStandardStream(const QString &name);

// False with a message when name exists and force is not given.
bool mayCreate(const QString &name, bool force, QString &error);

// A device, a named pipe or a socket: written in place, never replaced
// through a temporary file (which would put a plain file where /dev/null was).
bool isSpecialFile(const QString &name);

// Writes text to out and flushes it; false with a message when standard
// output did not take it all.
bool writeStandardOutput(QTextStream &out, const QByteArray &text, QString &error);
// "cannot write to standard output: No space left on device"
QString standardOutputError(const QTextStream &out);

// Reads all of name ("-": standard input); false with a message when it
// cannot be read or is larger than maxSize bytes.
bool read(const QString &name, qint64 maxSize, QByteArray &text, QString &error);

} // namespace LocalFile

#endif // LOCALFILE_H
