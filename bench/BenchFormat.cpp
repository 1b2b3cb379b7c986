/*
 * Formats figures with a fixed number of decimals: 2048 KiB reads "2.0 MiB", a ratio of 1.5 reads
 * "1.50x".
 */
#include "BenchFormat.h"

namespace benchFormat {

namespace {

constexpr double kibPerMib = 1024.0;

} // namespace

QString medianAndP90(double median, double p90, const QString &unit, int decimals)
{
    // Each arg() fills the lowest marker left, so the unit, shown second, is passed last as %3.
    return QStringLiteral("%1 %3 (p90 %2)")
        .arg(median, 0, 'f', decimals)
        .arg(p90, 0, 'f', decimals)
        .arg(unit);
}

QString ratio(double value)
{
    return QStringLiteral("%1x").arg(value, 0, 'f', 2);
}

QString mebibytes(double kib)
{
    return QStringLiteral("%1 MiB").arg(kib / kibPerMib, 0, 'f', 1);
}

} // namespace benchFormat
