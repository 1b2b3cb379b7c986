/*
 * Reads an input whole up to a size limit, writes text to standard output and checks whether a
 * file may be created. read and mayCreate take "-" as the standard stream. Failures come back as
 * false with the reason in error, and printing it is left to the caller.
 */
#include "LocalFile.h"

#include "measure/CsvWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QTextStream>

#include <cstdio>

namespace LocalFile {

namespace {

const QLatin1String standardStream("-");

} // namespace

bool isStandardStream(const QString &name)
{
    return name == standardStream;
}

bool mayCreate(const QString &name, bool force, QString &error)
{
    if (isStandardStream(name) || force || !QFileInfo::exists(name))
        return true;
    error = CsvWriter::existsText(name);
    return false;
}

bool isSpecialFile(const QString &name)
{
    return CsvWriter::isSpecialFile(name);
}

bool writeStandardOutput(QTextStream &out, const QByteArray &text, QString &error)
{
    // The stream takes characters and encodes them itself, so the UTF-8 bytes are decoded first.
    out << QString::fromUtf8(text);
    out.flush();
    // status() keeps an earlier error, so a failure from a previous write to this stream is
    // reported here as well.
    if (out.status() == QTextStream::Ok)
        return true;
    error = standardOutputError(out);
    return false;
}

QString standardOutputError(const QTextStream &out)
{
    // A stream without a device, or a device without an error text, gives "write error".
    const QIODevice *device = out.device();
    return QStringLiteral("cannot write to standard output: %1")
        .arg(device && !device->errorString().isEmpty() ? device->errorString() : QStringLiteral("write error"));
}

bool read(const QString &name, qint64 maxSize, QByteArray &text, QString &error)
{
    QFile file;
    bool opened = false;
    if (isStandardStream(name)) {
        opened = file.open(stdin, QIODevice::ReadOnly);
    } else {
        file.setFileName(name);
        // Tested before opening, so the message names the cause itself.
        if (QFileInfo(name).isDir()) {
            error = QStringLiteral("%1 is a directory").arg(name);
            return false;
        }
        opened = file.open(QIODevice::ReadOnly);
    }
    if (!opened) {
        error = QStringLiteral("cannot read %1: %2").arg(name, file.errorString());
        return false;
    }
    // One byte more than allowed tells a file that is too large; a pipe may
    // hand its bytes over in several reads.
    text.clear();
    // With maxSize 10 the first read asks for 11 bytes; if 4 come, the next asks for 7. Reaching
    // 11 ends the loop, and the size check below refuses the input.
    while (text.size() <= maxSize) {
        const QByteArray chunk = file.read(maxSize + 1 - text.size());
        if (chunk.isEmpty())
            break;
        text += chunk;
    }
    if (text.size() > maxSize) {
        error = QStringLiteral("%1 is larger than %2 bytes").arg(name).arg(maxSize);
        return false;
    }
    // An empty chunk ends the loop both at the end of the input and on a read error, and this
    // tells them apart. On failure text keeps the bytes read so far.
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("cannot read %1: %2").arg(name, file.errorString());
        return false;
    }
    return true;
}

} // namespace LocalFile
