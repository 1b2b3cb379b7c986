#ifndef SWEEPFILE_H
#define SWEEPFILE_H

#include "measure/BiasSweep.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// The CSV file of a bias sweep: "#" lines with its parameters, a header
// line, then one row per point as it is measured.
namespace SweepFile {

// "# key: value" lines: unit, module, start time, the settings.
QString parameterText(const BiasSweep::Settings &settings, const QString &unitText, quint8 address,
                      const QDateTime &startedUtc, double presentUa);
// "# key: value" lines written after the last row: the result, where the
// bias was left and the detector's state there.
QString endText(const BiasSweep &sweep);
QStringList columns();
QStringList cells(const BiasSweep::Point &point);
QString latchPolicyName(BiasSweep::LatchPolicy policy);
// "done", "stopped", "stopped on latch", "mismatch", "left normal", ...
QString resultName(BiasSweep::Result result);

} // namespace SweepFile

#endif // SWEEPFILE_H
