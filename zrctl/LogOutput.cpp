/*
 * Sends log lines down one of three paths: standard output, a special file written through rest,
 * or a plain file that starts in first and goes on in rest. The calls must come in the order open,
 * writeHeader, writeRow. Whether first is open tells which stage a plain file is in, since
 * commit() closes it.
 */
#include "LogOutput.h"

#include "zrctl/LocalFile.h"

#include <QTextStream>

namespace {

QByteArray lineBytes(const QString &line)
{
    return line.toUtf8() + '\n';
}

// Append matters when rest reopens a committed file: WriteOnly alone would truncate it and lose
// the header and first row.
constexpr QIODevice::OpenMode appending = QIODevice::WriteOnly | QIODevice::Append;

} // namespace

LogOutput::LogOutput(const QString &name, QTextStream &out) : fileName(name), out(out), first(name) {}

bool LogOutput::toStandardOutput() const
{
    return fileName.isEmpty() || LocalFile::isStandardStream(fileName);
}

bool LogOutput::open(bool force, QString &error)
{
    if (toStandardOutput())
        return true;
    if (!LocalFile::mayCreate(fileName, force, error))
        return false;
    if (LocalFile::isSpecialFile(fileName)) {
        rest.setFileName(fileName);
        return rest.open(appending) || fail(rest, error);
    }
    // Until commit() the text is only in the temporary file, so a log that ends without a row
    // leaves an old file untouched.
    return first.open(QIODevice::WriteOnly) || fail(first, error);
}

bool LogOutput::writeHeader(const QString &line, QString &error)
{
    const QByteArray bytes = lineBytes(line);
    if (toStandardOutput())
        return LocalFile::writeStandardOutput(out, bytes, error);
    if (first.isOpen())
        return first.write(bytes) == bytes.size() || fail(first, error);
    return append(bytes, error);
}

bool LogOutput::writeRow(const QString &line, QString &error)
{
    const QByteArray bytes = lineBytes(line);
    if (toStandardOutput())
        return LocalFile::writeStandardOutput(out, bytes, error);
    if (!first.isOpen())
        return append(bytes, error);
    if (first.write(bytes) != bytes.size() || !first.commit())
        return fail(first, error);
    // From now on the file is there, and a row written stays written.
    rest.setFileName(fileName);
    return rest.open(appending) || fail(rest, error);
}

bool LogOutput::append(const QByteArray &bytes, QString &error)
{
    return (rest.write(bytes) == bytes.size() && rest.flush()) || fail(rest, error);
}

// Returns false in every case, so callers can write "done || fail(...)". Pass the device that
// failed, as the message takes its error text.
bool LogOutput::fail(const QFileDevice &device, QString &error) const
{
    error = QStringLiteral("cannot write %1: %2").arg(fileName, device.errorString());
    return false;
}
