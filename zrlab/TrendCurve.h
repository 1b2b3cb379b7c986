#ifndef TRENDCURVE_H
#define TRENDCURVE_H

#include <qwt_plot_curve.h>

#include <QPair>
#include <QVector>

// A trend's curve that draws no line across a gap: where two points lie
// further apart in time than the gap, the module did not answer (or the
// link was down) in between, and a straight line there would show a ramp
// that never happened.
class TrendCurve : public QwtPlotCurve
{
public:
    explicit TrendCurve(const QString &title);

    void setGapMs(double ms) { gapMs = ms; }
    // The runs of points [first, last] drawn as one line each.
    QVector<QPair<int, int>> segments() const;

protected:
    void drawCurve(QPainter *painter, int style, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                   const QRectF &canvasRect, int from, int to) const override;

private:
    QVector<QPair<int, int>> segmentsIn(int from, int to) const;

    double gapMs = 0.0;
};

#endif // TRENDCURVE_H
