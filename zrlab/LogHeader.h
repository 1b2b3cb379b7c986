#ifndef LOGHEADER_H
#define LOGHEADER_H

#include <QDateTime>
#include <QString>
#include <QVector>

class LabSource;

// The "#" lines a log starts with, as "key: value" like a sweep file's:
// the unit, the program, when and how often it logged, and each module's
// type, identifier and firmware, so that a log read a year later still
// says which detector it was.
namespace LogHeader {

struct Module
{
    quint8 address = 0;
    QString type;     // "ZR7SDM0V1"
    QString udidHex;  // empty when not read yet
    QString firmware; // empty when not read yet
};

struct Info
{
    QString unitText; // "192.168.10.1:9876"
    QString program;  // "zrlab 1.4.0"
    QDateTime startedUtc;
    int intervalMs = 0;
    QVector<Module> modules;
};

// Lines without the "# ", joined by line ends (CsvWriter::comment's text).
QString text(const Info &info);
// The modules at these addresses as the source knows them now.
QVector<Module> modulesOf(const LabSource &source, const QVector<quint8> &addresses);

} // namespace LogHeader

#endif // LOGHEADER_H
