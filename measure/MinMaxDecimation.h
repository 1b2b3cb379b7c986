#ifndef MINMAXDECIMATION_H
#define MINMAXDECIMATION_H

#include "measure/HistorySample.h"

#include <QVector>

class SampleRing;

// What a plot of a time span draws: for each pixel column, the smallest and
// the largest sample that falls into it, in the order they came. A column
// with one sample (or whose extremes are one sample) gives one point, an
// empty column none; so never more than two points a column, whatever the
// span holds, and no peak is lost.
namespace MinMaxDecimation {

// samples in time order; those outside [fromMs, toMs] are left out, and so
// are values that are not finite. Nothing for columns < 1 or toMs < fromMs.
QVector<HistorySample> decimate(const QVector<HistorySample> &samples, qint64 fromMs, qint64 toMs, int columns);
// The same, read from the ring in place.
QVector<HistorySample> decimate(const SampleRing &ring, qint64 fromMs, qint64 toMs, int columns);

} // namespace MinMaxDecimation

#endif // MINMAXDECIMATION_H
