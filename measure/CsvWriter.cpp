/*
 * Builds CSV text and sends each line through writeLine(), which picks the destination by target.
 * open() on a plain file leads to Waiting, where lines gather in the QSaveFile first;
 * putInPlace(), called by row() or close(), commits it and goes on in rest as File. Special files
 * start in File and attach() leads to Stream. A failed putInPlace() drops back to None, so every
 * later write fails until open() or attach() is called again.
 */
#include "CsvWriter.h"

#include <QFileInfo>
#include <QTextStream>

namespace {

// Every line goes out as it is written, so there is no buffer to flush.
constexpr QIODevice::OpenMode appending = QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered;
// A device or a pipe has no end to append at.
constexpr QIODevice::OpenMode inPlace = QIODevice::WriteOnly | QIODevice::Unbuffered;

} // namespace

CsvWriter::CsvWriter() = default;
CsvWriter::~CsvWriter() = default;

// open() and attach() begin here, so lines still Waiting from an earlier file are dropped unless
// close() came first.
void CsvWriter::reset()
{
    // A new file that never got its first row is left out.
    if (first.isOpen()) {
        first.cancelWriting();
        // After cancelWriting(), commit() discards the temporary file and closes the QSaveFile,
        // which can then be opened again.
        first.commit();
    }
    if (rest.isOpen())
        rest.close();
    target = Target::None;
    stream = nullptr;
    anyLine = false;
    failure.clear();
}

bool CsvWriter::open(const QString &path, bool force, QString &error)
{
    reset();
    fileName = path;
    replace = force;
    if (!force && QFileInfo::exists(path)) {
        error = existsText(path);
        return false;
    }
    // An existing path gets this far only with force, special files included.
    if (isSpecialFile(path)) {
        rest.setFileName(path);
        if (!rest.open(inPlace)) {
            error = QStringLiteral("cannot write %1: %2").arg(path, rest.errorString());
            return false;
        }
        target = Target::File;
        return true;
    }
    first.setFileName(path);
    if (!first.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write %1: %2").arg(path, first.errorString());
        return false;
    }
    // Nothing is at path yet; only the temporary file has been opened.
    target = Target::Waiting;
    return true;
}

void CsvWriter::attach(QTextStream &out)
{
    reset();
    fileName.clear();
    stream = &out;
    target = Target::Stream;
}

bool CsvWriter::writeLine(const QString &text)
{
    // Set even when the write then fails; close() uses it to tell a file with lines from an
    // untouched one.
    anyLine = true;
    switch (target) {
    case Target::None:
        // Not opened, or it failed before: the first reason stays.
        if (failure.isEmpty())
            failure = QStringLiteral("nothing to write to");
        return false;
    case Target::Stream:
        *stream << text << '\n';
        // The stream flushes its device and reports the device's failure in its status.
        stream->flush();
        if (stream->status() == QTextStream::Ok)
            return true;
        failure = stream->device() && !stream->device()->errorString().isEmpty() ? stream->device()->errorString()
                                                                                  : QStringLiteral("write error");
        return false;
    case Target::Waiting: {
        const QByteArray bytes = text.toUtf8() + '\n';
        // A short write counts as a failure too, so the byte counts are compared.
        if (first.write(bytes) == bytes.size())
            return true;
        failure = first.errorString();
        return false;
    }
    case Target::File:
        return append(text.toUtf8() + '\n');
    }
    return false;
}

bool CsvWriter::append(const QByteArray &bytes)
{
    if (rest.write(bytes) == bytes.size())
        return true;
    failure = rest.errorString();
    return false;
}

// Moves from Waiting to File. The commit has to come before rest opens the path, since until then
// the lines exist only in the temporary file.
bool CsvWriter::putInPlace()
{
    // Checked when the file was opened; another program may have made one since.
    if (!replace && QFileInfo::exists(fileName)) {
        failure = existsText(fileName);
        first.cancelWriting();
        first.commit();
        target = Target::None;
        return false;
    }
    if (!first.commit()) {
        failure = first.errorString();
        target = Target::None;
        return false;
    }
    // From now on the file is there, and a line written stays written.
    rest.setFileName(fileName);
    // Append keeps the lines just committed; WriteOnly without it would truncate them.
    if (!rest.open(appending)) {
        failure = rest.errorString();
        target = Target::None;
        return false;
    }
    target = Target::File;
    return true;
}

bool CsvWriter::comment(const QString &text)
{
    // Split so that a line end in the text cannot start a line without its "# ": "a\nb" gives "#
    // a" and "# b". Empty text still gives one "# " line.
    for (const QString &l : text.split(QLatin1Char('\n'))) {
        if (!writeLine(QStringLiteral("# ") + l))
            return false;
    }
    return true;
}

bool CsvWriter::header(const QStringList &columns)
{
    return writeLine(line(columns));
}

bool CsvWriter::row(const QStringList &cells)
{
    if (!writeLine(line(cells)))
        return false;
    // The row is already in the temporary file here, so the commit brings it along with the header
    // and comments. Later rows find target at File and skip this.
    return target != Target::Waiting || putInPlace();
}

bool CsvWriter::close()
{
    // On failure reset() is skipped, so errorText() still holds the reason.
    if (target == Target::Waiting && anyLine && !putInPlace())
        return false;
    reset();
    return true;
}

QString CsvWriter::errorText() const
{
    return failure;
}

bool CsvWriter::isSpecialFile(const QString &path)
{
    const QFileInfo info(path);
    // A directory is not special: it goes on to QSaveFile, whose open() refuses it.
    return info.exists() && !info.isFile() && !info.isDir();
}

QString CsvWriter::existsText(const QString &path)
{
    return QStringLiteral("%1 exists already; give --force to replace it").arg(path);
}

QString CsvWriter::timestamp(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString CsvWriter::column(const QString &name, const QString &unit)
{
    return unit.isEmpty() ? name : name + QLatin1Char('_') + unit;
}

QString CsvWriter::line(const QStringList &cells)
{
    QStringList quoted;
    quoted.reserve(cells.size());
    for (const QString &c : cells)
        quoted << cell(c);
    return quoted.join(QLatin1Char(','));
}

QString CsvWriter::cell(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    // Inner quotes are doubled before the outer ones go on, or those would be doubled too: a"b,c
    // becomes "a""b,c".
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}
