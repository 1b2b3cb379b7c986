#ifndef TRENDEXPORT_H
#define TRENDEXPORT_H

#include "measure/HistorySample.h"

#include <QString>
#include <QVector>

class QWidget;

// What a trend shows, saved: its points as CSV, its plots as a picture.
namespace TrendExport {

struct Series
{
    QString key; // "m3_voltage_mV"
    QVector<HistorySample> points;
};

// "timestamp_utc,quantity,value" rows of every point, in time order.
bool writeCsv(const QString &path, const QVector<Series> &series, QString &error);
// The widget as it is painted, PNG or (by the name's suffix) SVG.
bool writePicture(const QString &path, QWidget *widget, QString &error);

} // namespace TrendExport

#endif // TRENDEXPORT_H
