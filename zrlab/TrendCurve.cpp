#include "TrendCurve.h"

TrendCurve::TrendCurve(const QString &title) : QwtPlotCurve(title) {}

QVector<QPair<int, int>> TrendCurve::segments() const
{
    return dataSize() == 0 ? QVector<QPair<int, int>>() : segmentsIn(0, int(dataSize()) - 1);
}

QVector<QPair<int, int>> TrendCurve::segmentsIn(int from, int to) const
{
    QVector<QPair<int, int>> runs;
    int first = from;
    for (int i = from + 1; i <= to; ++i) {
        if (gapMs > 0.0 && sample(i).x() - sample(i - 1).x() > gapMs) {
            runs.append({first, i - 1});
            first = i;
        }
    }
    if (from <= to)
        runs.append({first, to});
    return runs;
}

void TrendCurve::drawCurve(QPainter *painter, int style, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                           const QRectF &canvasRect, int from, int to) const
{
    for (const QPair<int, int> &run : segmentsIn(from, to)) {
        // A lone point still shows, as a dot.
        if (run.first == run.second)
            QwtPlotCurve::drawCurve(painter, QwtPlotCurve::Dots, xMap, yMap, canvasRect, run.first, run.second);
        else
            QwtPlotCurve::drawCurve(painter, style, xMap, yMap, canvasRect, run.first, run.second);
    }
}
