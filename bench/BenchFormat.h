#ifndef BENCHFORMAT_H
#define BENCHFORMAT_H

#include <QString>

// How figures read in the table.
namespace benchFormat {

QString medianAndP90(double median, double p90, const QString &unit, int decimals);
QString ratio(double value);
QString mebibytes(double kib);

} // namespace benchFormat

#endif // BENCHFORMAT_H
