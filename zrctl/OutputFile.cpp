/*
 * Writes a command's result to one of three kinds of destination: standard output, a special file
 * written in place, or an ordinary file replaced through QSaveFile. open() settles whether the
 * destination may be written and commit() delivers the bytes, so for an ordinary file a successful
 * open() has to come first.
 */
#include "OutputFile.h"

#include "zrctl/LocalFile.h"

#include <QFile>
#include <QFileInfo>

OutputFile::OutputFile(const QString &name)
    : fileName(name), special(LocalFile::isSpecialFile(name)), file(name)
{
}

bool OutputFile::isStandardOutput() const
{
    return LocalFile::isStandardStream(fileName);
}

bool OutputFile::open(bool force, QString &error)
{
    if (isStandardOutput())
        return true;
    if (!LocalFile::mayCreate(fileName, force, error))
        return false;
    if (special) {
        // Only the permission is looked at here. The device itself is opened in commit(), so a
        // failure to open it is reported there.
        if (QFileInfo(fileName).isWritable())
            return true;
        error = QStringLiteral("cannot write %1: permission denied").arg(fileName);
        return false;
    }
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write %1: %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

bool OutputFile::commit(const QByteArray &text, QTextStream &out, QString &error)
{
    if (isStandardOutput())
        return LocalFile::writeStandardOutput(out, text, error);
    if (special) {
        QFile device(fileName);
        if (!device.open(QIODevice::WriteOnly) || device.write(text) != text.size() || !device.flush()) {
            error = QStringLiteral("cannot write %1: %2").arg(fileName, device.errorString());
            return false;
        }
        return true;
    }
    if (file.write(text) != text.size() || !file.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}
