#ifndef SWEEPFILEREADER_H
#define SWEEPFILEREADER_H

#include "measure/BiasSweep.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

// Reads back a sweep's CSV file (as zrctl sweep and the sweep window write
// it): its "#" parameter lines and its points, by the columns' names.
namespace SweepFileReader {

struct Contents
{
    QStringList parameterLines; // without the "# "
    QVector<BiasSweep::Point> points;
};

// False with a message naming the line when the text is not a sweep file.
bool parse(const QString &text, Contents &contents, QString &error);
bool read(const QString &path, Contents &contents, QString &error);

// What the open dialogs offer.
QString fileFilter();

// The "key: value" lines of the parameters, by key.
QMap<QString, QString> parameters(const QStringList &parameterLines);
// The sweep's own settings (from, to, step, settle, samples and their
// interval, back, on latch) over those given, where the lines name them
// with a fitting value.
void applySettings(const QStringList &parameterLines, BiasSweep::Settings &settings);

// The workbench writes the module's identifier and firmware under these
// keys after the sweep's parameters.
QString moduleIdKey();
QString firmwareKey();

// Whose sweep it was and when: the module's identifier (empty when the
// file does not name it), its number (-1 when not named) and the start
// (else the first point's time).
QString moduleIdOf(const Contents &contents);
int moduleNumberOf(const Contents &contents);
QDateTime startOf(const Contents &contents);

} // namespace SweepFileReader

#endif // SWEEPFILEREADER_H
