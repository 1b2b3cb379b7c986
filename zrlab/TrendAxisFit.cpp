#include "TrendAxisFit.h"

#include <qwt_plot.h>
#include <qwt_plot_layout.h>
#include <qwt_scale_div.h>
#include <qwt_scale_draw.h>
#include <qwt_scale_map.h>
#include <qwt_scale_widget.h>

#include <qwt_text.h>

#include <QFontMetricsF>
#include <QVariant>

#include <algorithm>

namespace TrendAxisFit {

namespace {

// More ticks than this say nothing more on a trend.
constexpr int mostMajorTicks = 8;
constexpr int fewestMajorTicks = 1;
// The room between two labels, in parts of a line's height.
constexpr double gapInLines = 0.5;

bool vertical(int axis)
{
    return axis == QwtPlot::yLeft || axis == QwtPlot::yRight;
}

bool crowded(const QVector<QRectF> &rects, int axis, double gap)
{
    for (int i = 1; i < rects.size(); ++i) {
        const QRectF &a = rects.at(i - 1);
        const QRectF &b = rects.at(i);
        const double room = vertical(axis) ? std::max(a.top(), b.top()) - std::min(a.bottom(), b.bottom())
                                           : std::max(a.left(), b.left()) - std::min(a.right(), b.right());
        if (room < gap)
            return true;
    }
    return false;
}

void fitAxis(QwtPlot *plot, int axis, double length)
{
    const QFontMetricsF metrics(plot->axisWidget(axis)->font());
    const double gap = gapInLines * metrics.height();
    // A first guess from a line's height; the labels' own sizes decide.
    int most = std::clamp(int(length / (metrics.height() + gap)), fewestMajorTicks, mostMajorTicks);
    plot->setAxisMaxMajor(axis, most);
    plot->updateAxes();
    while (most > fewestMajorTicks && crowded(labelRects(plot, axis, length), axis, gap)) {
        plot->setAxisMaxMajor(axis, --most);
        plot->updateAxes();
    }
}

const char *const fullTitleProperty = "zrFullAxisTitle";

// A title longer than its axis would be cut to a few letters: it goes
// while there is no room (the legend still names the curves), and comes
// back with the room. A blank keeps its width, so that the value axes of
// stacked plots stay as wide as each other and their time axes line up.
void fitTitle(QwtPlot *plot, int axis, double length)
{
    QwtScaleWidget *scale = plot->axisWidget(axis);
    QVariant full = scale->property(fullTitleProperty);
    if (!full.isValid()) {
        full = plot->axisTitle(axis).text();
        scale->setProperty(fullTitleProperty, full);
    }
    const QString title = full.toString();
    const QFontMetricsF metrics(plot->axisTitle(axis).font());
    // With half a line to spare at its ends, where the axis's labels overhang.
    const bool fits = metrics.horizontalAdvance(title) + metrics.height() / 2 <= length;
    const QString shown = fits ? title : QStringLiteral(" ");
    if (plot->axisTitle(axis).text() != shown) {
        QwtText text = plot->axisTitle(axis);
        text.setText(shown);
        plot->setAxisTitle(axis, text);
    }
}

} // namespace

QVector<QRectF> labelRects(const QwtPlot *plot, int axis, double length)
{
    const QwtScaleDiv div = plot->axisScaleDiv(axis);
    QwtScaleMap map;
    // Values grow upwards on a value axis, rightwards on the time axis.
    if (vertical(axis))
        map.setPaintInterval(length, 0.0);
    else
        map.setPaintInterval(0.0, length);
    map.setScaleInterval(div.lowerBound(), div.upperBound());
    const QwtScaleDraw *draw = plot->axisScaleDraw(axis);
    const QFont font = plot->axisWidget(axis)->font();
    QVector<QRectF> rects;
    QList<double> ticks = div.ticks(QwtScaleDiv::MajorTick);
    std::sort(ticks.begin(), ticks.end());
    for (const double value : qAsConst(ticks)) {
        if (!div.contains(value))
            continue;
        const QSizeF size = draw->labelSize(font, value);
        if (size.isEmpty())
            continue;
        const double at = map.transform(value);
        rects.append(vertical(axis) ? QRectF(0.0, at - size.height() / 2, size.width(), size.height())
                                    : QRectF(at - size.width() / 2, 0.0, size.width(), size.height()));
    }
    std::sort(rects.begin(), rects.end(), [axis](const QRectF &a, const QRectF &b) {
        return vertical(axis) ? a.top() < b.top() : a.left() < b.left();
    });
    return rects;
}

QSizeF canvasAt(QwtPlot *plot, const QSizeF &plotSize)
{
    QwtPlotLayout *layout = plot->plotLayout();
    layout->activate(plot, QRectF(QPointF(0.0, 0.0), plotSize), QwtPlotLayout::IgnoreScrollbars);
    const QSizeF canvas = layout->canvasRect().size();
    layout->invalidate();
    return canvas;
}

void fit(QwtPlot *plot, const QSizeF &canvas)
{
    fitTitle(plot, QwtPlot::yLeft, canvas.height());
    fitAxis(plot, QwtPlot::yLeft, canvas.height());
    if (plot->axisEnabled(QwtPlot::xBottom))
        fitAxis(plot, QwtPlot::xBottom, canvas.width());
}

} // namespace TrendAxisFit
