#ifndef HISTORYSAMPLE_H
#define HISTORYSAMPLE_H

#include <QtGlobal>

// One reading of one quantity: when (milliseconds since the epoch, UTC) and what.
struct HistorySample
{
    qint64 timeMs = 0;
    double value = 0.0;

    bool operator==(const HistorySample &o) const { return timeMs == o.timeMs && value == o.value; }
};

#endif // HISTORYSAMPLE_H
