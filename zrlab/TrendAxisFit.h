#ifndef TRENDAXISFIT_H
#define TRENDAXISFIT_H

#include <QRectF>
#include <QSizeF>
#include <QVector>

class QwtPlot;

// As many ticks on a trend's axes as their labels have room for: a plot
// made small (the splitter dragged, many plots stacked, a small picture)
// gets fewer labels, never labels over each other.
namespace TrendAxisFit {

// The value axis and, if shown, the time axis for a canvas of this size,
// in the plot's own pixels; the value axis's title only where it fits.
// Leaves the axes updated.
void fit(QwtPlot *plot, const QSizeF &canvas);
// The canvas the plot's layout gives it when the plot is this large.
QSizeF canvasAt(QwtPlot *plot, const QSizeF &plotSize);

// Where the major tick labels of the axis lie along an axis of this length.
QVector<QRectF> labelRects(const QwtPlot *plot, int axis, double length);

} // namespace TrendAxisFit

#endif // TRENDAXISFIT_H
