#include "TrendCurve.h"

#include <qwt_scale_map.h>
#include <qwt_series_data.h>

#include <QLine>
#include <QPaintEngine>
#include <QPainter>
#include <QRect>

#include <algorithm>
#include <cmath>

namespace {

// Lines are filled as columns only between points this close to the canvas:
// pixel numbers stay far from int's limits, and the raster engine cuts what
// lies outside.
constexpr qreal offCanvasMargin = 2;

// One column's vertical run of pixels [top, bottom], grown as the lines
// through the column come, and written out as a rectangle when they leave it.
struct ColumnRun
{
    bool open = false;
    int column = 0;
    int top = 0;
    int bottom = 0;
};

void closeRun(ColumnRun &run, QVector<QRect> &out)
{
    if (run.open)
        out.append(QRect(run.column, run.top, 1, run.bottom - run.top + 1));
    run.open = false;
}

void addToRun(ColumnRun &run, QVector<QRect> &out, int x, int y0, int y1)
{
    if (y0 > y1)
        std::swap(y0, y1);
    if (run.open && x == run.column) {
        run.top = std::min(run.top, y0);
        run.bottom = std::max(run.bottom, y1);
        return;
    }
    closeRun(run, out);
    run = {true, x, y0, y1};
}

// ceil(a / b) for b > 0.
int ceilDiv(int a, int b)
{
    return a >= 0 ? (a + b - 1) / b : -(-a / b);
}

} // namespace

TrendCurve::TrendCurve(const QString &title) : QwtPlotCurve(title) {}

QVector<QPair<int, int>> TrendCurve::segments() const
{
    return dataSize() == 0 ? QVector<QPair<int, int>>() : segmentsIn(0, int(dataSize()) - 1);
}

QVector<QPointF> TrendCurve::pointArray() const
{
    // Setting samples makes a point array; read directly, it saves a virtual call a point.
    const auto *array = dynamic_cast<const QwtArraySeriesData<QPointF> *>(data());
    if (array)
        return array->samples();
    QVector<QPointF> points;
    points.reserve(int(dataSize()));
    for (size_t i = 0; i < dataSize(); ++i)
        points.append(sample(i));
    return points;
}

QVector<QPair<int, int>> TrendCurve::segmentsIn(int from, int to) const
{
    QVector<QPair<int, int>> runs;
    const QVector<QPointF> points = pointArray();
    const QPointF *p = points.constData();
    int first = from;
    for (int i = from + 1; i <= to; ++i) {
        if (gapMs > 0.0 && p[i].x() - p[i - 1].x() > gapMs) {
            runs.append({first, i - 1});
            first = i;
        }
    }
    if (from <= to)
        runs.append({first, to});
    return runs;
}

bool TrendCurve::canFillColumns(const QPainter *painter) const
{
    const QPen &p = painter->pen();
    return painter->paintEngine() && painter->paintEngine()->type() == QPaintEngine::Raster
           && painter->transform().type() <= QTransform::TxTranslate
           && !painter->testRenderHint(QPainter::Antialiasing) && p.style() == Qt::SolidLine
           && p.brush().style() == Qt::SolidPattern && p.widthF() <= 1.0;
}

void TrendCurve::collectRun(const QVector<QPointF> &points, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                            const QRectF &canvasRect, int first, int last, QVector<QRect> &columns,
                            QVector<QLineF> &lines) const
{
    const QRectF area = canvasRect.adjusted(-offCanvasMargin, -offCanvasMargin, offCanvasMargin, offCanvasMargin);
    const double left = area.left();
    const double right = area.right();
    const double top = area.top();
    const double bottom = area.bottom();
    const auto inside = [&](const QPointF &p) {
        return p.x() >= left && p.x() <= right && p.y() >= top && p.y() <= bottom;
    };
    const QPointF *p = points.constData();
    const auto map = [&](int i) { return QPointF(xMap.transform(p[i].x()), yMap.transform(p[i].y())); };
    ColumnRun run;
    const auto add = [&](int x, int y0, int y1) { addToRun(run, columns, x, y0, y1); };
    QPointF a = map(first);
    bool aInside = inside(a);
    for (int i = first + 1; i <= last; ++i) {
        const QPointF b = map(i);
        const bool bInside = inside(b);
        const int ax = aInside ? qRound(a.x()) : 0;
        const int ay = aInside ? qRound(a.y()) : 0;
        const int bx = bInside ? qRound(b.x()) : 0;
        const int by = bInside ? qRound(b.y()) : 0;
        const int dx = bx - ax;
        const int dy = by - ay;
        if (aInside && bInside && std::abs(dy) >= std::abs(dx)) {
            // A steep one-pixel line has one run of rows in each column it
            // crosses. The raster engine gives row r the column
            // floor((|r - y0| + 1/2) * |dx| / |dy|) from x0, so the end column
            // gets only the end pixel.
            const int n = std::abs(dx);
            const int rows = std::abs(dy);
            const int xStep = dx < 0 ? -1 : 1;
            const int yStep = dy < 0 ? -1 : 1;
            int from = 0;
            for (int k = 0; k < n; ++k) {
                const int next = ceilDiv(2 * (k + 1) * rows - n, 2 * n);
                if (next > from)
                    add(ax + k * xStep, ay + from * yStep, ay + (next - 1) * yStep);
                from = std::max(from, next);
            }
            add(bx, ay + from * yStep, by);
        } else {
            // Shallow lines, and lines to points off the canvas, are stroked:
            // the raster engine cuts them at its edge.
            closeRun(run, columns);
            lines.append(QLineF(a, b));
        }
        a = b;
        aInside = bInside;
    }
    closeRun(run, columns);
}

void TrendCurve::drawCurve(QPainter *painter, int style, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                           const QRectF &canvasRect, int from, int to) const
{
    const bool fill = style == QwtPlotCurve::Lines && canFillColumns(painter);
    const QVector<QPointF> points = fill ? pointArray() : QVector<QPointF>();
    QVector<QRect> columns;
    QVector<QLineF> lines;
    if (fill)
        columns.reserve(to - from + 1);
    for (const QPair<int, int> &run : segmentsIn(from, to)) {
        // A lone point still shows, as a dot.
        if (run.first == run.second)
            QwtPlotCurve::drawCurve(painter, QwtPlotCurve::Dots, xMap, yMap, canvasRect, run.first, run.second);
        else if (fill)
            collectRun(points, xMap, yMap, canvasRect, run.first, run.second, columns, lines);
        else
            QwtPlotCurve::drawCurve(painter, style, xMap, yMap, canvasRect, run.first, run.second);
    }
    if (columns.isEmpty() && lines.isEmpty())
        return;
    painter->save();
    const QPen pen = painter->pen();
    painter->setPen(Qt::NoPen);
    painter->setBrush(pen.brush());
    painter->drawRects(columns.constData(), columns.size());
    painter->restore();
    painter->drawLines(lines.constData(), lines.size());
}
