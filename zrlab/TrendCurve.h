#ifndef TRENDCURVE_H
#define TRENDCURVE_H

#include <qwt_plot_curve.h>

#include <QPair>
#include <QVector>

class QLineF;
class QRect;

// A trend's curve that draws no line across a gap: where two points lie
// further apart in time than the gap, the module did not answer (or the
// link was down) in between, and a straight line there would show a ramp
// that never happened.
//
// On screen a decimated trace has one or two points in every pixel column,
// and its lines are nearly all vertical: such lines are filled as one
// rectangle a column rather than stroked pixel by pixel, which is what most
// of a redraw's painting was.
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
    QVector<QPointF> pointArray() const;
    // Whether the painter draws into pixels one to one with one-pixel lines,
    // so that filled columns give the pixels the line would.
    bool canFillColumns(const QPainter *painter) const;
    // The run's lines as column rectangles where they step at most one
    // column, and as lines where they go further.
    void collectRun(const QVector<QPointF> &points, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                    const QRectF &canvasRect, int first, int last, QVector<QRect> &columns,
                    QVector<QLineF> &lines) const;

    double gapMs = 0.0;
};

#endif // TRENDCURVE_H
