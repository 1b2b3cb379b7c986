#ifndef TRENDEXPORT_H
#define TRENDEXPORT_H

#include "measure/HistorySample.h"

#include <QList>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QVector>

class QPainter;
class QWidget;
class QwtPlot;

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

// The plots stacked in the target as they are on the screen, each in a
// share of its height as large as its share there, and each laid out and
// labelled for the room it gets on the painter's device: at a high
// resolution the text is larger, so fewer labels fit.
void renderPlots(QPainter &painter, const QList<QwtPlot *> &plots, const QRectF &target);
// renderPlots into a PNG picture of these pixels and dots per inch.
bool writePng(const QString &path, const QList<QwtPlot *> &plots, const QSize &pixels, int dpi, QString &error);

} // namespace TrendExport

#endif // TRENDEXPORT_H
