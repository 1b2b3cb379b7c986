#include "CsvWriter.h"

#include <QFileInfo>
#include <QTextStream>

CsvWriter::CsvWriter() = default;
CsvWriter::~CsvWriter() = default;

bool CsvWriter::open(const QString &path, bool force, QString &error)
{
    stream = nullptr;
    fileStream.reset();
    if (file.isOpen())
        file.close();
    file.setFileName(path);
    // NewOnly makes "does not exist yet" and "create" one step: nothing
    // written between the two can be replaced.
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | QIODevice::Text | (force ? QIODevice::Truncate : QIODevice::NewOnly);
    if (!file.open(mode)) {
        error = !force && QFileInfo::exists(path)
                    ? QStringLiteral("%1 exists; --force replaces it").arg(path)
                    : QStringLiteral("cannot create %1: %2").arg(path, file.errorString());
        return false;
    }
    fileStream = std::make_unique<QTextStream>(&file);
    stream = fileStream.get();
    return true;
}

void CsvWriter::attach(QTextStream &out)
{
    fileStream.reset();
    if (file.isOpen())
        file.close();
    stream = &out;
}

bool CsvWriter::writeLine(const QString &line)
{
    if (!stream)
        return false;
    *stream << line << '\n';
    // The stream flushes a file device too, and reports its failure in its status.
    stream->flush();
    return stream->status() == QTextStream::Ok;
}

bool CsvWriter::comment(const QString &text)
{
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (!writeLine(QStringLiteral("# ") + line))
            return false;
    }
    return true;
}

bool CsvWriter::row(const QStringList &cells)
{
    QStringList quoted;
    quoted.reserve(cells.size());
    for (const QString &c : cells)
        quoted << cell(c);
    return writeLine(quoted.join(QLatin1Char(',')));
}

QString CsvWriter::errorText() const
{
    return fileStream ? file.errorString() : QStringLiteral("the output stream failed");
}

QString CsvWriter::timestamp(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString CsvWriter::column(const QString &name, const QString &unit)
{
    return unit.isEmpty() ? name : name + QLatin1Char('_') + unit;
}

QString CsvWriter::cell(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}
