#ifndef SWEEPFILEREADER_H
#define SWEEPFILEREADER_H

#include "measure/BiasSweep.h"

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

} // namespace SweepFileReader

#endif // SWEEPFILEREADER_H
