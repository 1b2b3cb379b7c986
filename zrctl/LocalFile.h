#ifndef LOCALFILE_H
#define LOCALFILE_H

#include <QByteArray>
#include <QString>

class QTextStream;

// The files a command reads and writes on this computer, "-" standing for
// standard input or output. A file is never replaced unless asked, and it
// is written whole or not at all.
namespace LocalFile {

bool isStandardStream(const QString &name);

// False with a message when name exists and force is not given.
bool mayCreate(const QString &name, bool force, QString &error);

// Writes text into name through a temporary file that replaces it only when
// all is written; "-" writes to out.
bool write(const QString &name, const QByteArray &text, QTextStream &out, QString &error);

// Reads all of name ("-": standard input); false with a message when it
// cannot be read or is larger than maxSize bytes.
bool read(const QString &name, qint64 maxSize, QByteArray &text, QString &error);

} // namespace LocalFile

#endif // LOCALFILE_H
