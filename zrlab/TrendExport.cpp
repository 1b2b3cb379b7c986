/*
 * Writes trends to files: the samples as CSV, the plots as pictures. writePicture takes a widget
 * as it is laid out on the screen, while writePng makes an image of a chosen size and resolution
 * and has renderPlots fill it. renderPlots works on the live plots: it refits their axes to the
 * picture, draws, and then fits them to the screen again.
 */
#include "TrendExport.h"

#include "measure/CsvWriter.h"
#include "zrlab/TrendAxisFit.h"

#include <qwt_plot.h>
#include <qwt_plot_renderer.h>

#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <QWidget>

#include <algorithm>

namespace TrendExport {

namespace {

// Significant digits, not decimals: 1234.56789 is written as 1234.5679.
constexpr int valueDigits = 8;
constexpr double inchesPerMeter = 1.0 / 0.0254;

// One sample with the index of its series, so that the samples of all series can be sorted into
// one list by time.
struct Row
{
    qint64 timeMs;
    int series;
    double value;
};

} // namespace

bool writeCsv(const QString &path, const QVector<Series> &series, QString &error)
{
    QVector<Row> rows;
    for (int s = 0; s < series.size(); ++s) {
        for (const HistorySample &p : series.at(s).points)
            rows.append({p.timeMs, s, p.value});
    }
    // Stable, so samples of the same millisecond stay in the order of their series.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.timeMs < b.timeMs; });

    CsvWriter writer;
    // The save dialog has asked before an existing file is replaced.
    if (!writer.open(path, true, error))
        return false;
    bool ok = writer.row({CsvWriter::column(QStringLiteral("timestamp"), QStringLiteral("utc")),
                          QStringLiteral("quantity"), QStringLiteral("value")});
    for (const Row &r : qAsConst(rows)) {
        if (!ok)
            break;
        ok = writer.row({CsvWriter::timestamp(QDateTime::fromMSecsSinceEpoch(r.timeMs, Qt::UTC)),
                         series.at(r.series).key, QString::number(r.value, 'g', valueDigits)});
    }
    if (!ok)
        error = QStringLiteral("cannot write %1: %2").arg(path, writer.errorText());
    return ok;
}

bool writePicture(const QString &path, QWidget *widget, QString &error)
{
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        QSvgGenerator svg;
        svg.setFileName(path);
        svg.setSize(widget->size());
        svg.setViewBox(QRect(QPoint(0, 0), widget->size()));
        svg.setTitle(QStringLiteral("zrlab trend"));
        QPainter painter;
        if (!painter.begin(&svg)) {
            error = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
        // Each plot drawn as vectors where it sits; the rest of the widget is not part of the picture.
        QwtPlotRenderer renderer;
        const QList<QwtPlot *> plots = widget->findChildren<QwtPlot *>();
        for (QwtPlot *plot : plots) {
            if (!plot->isVisible())
                continue;
            // The plot may sit in nested widgets, so its corner is mapped to the outer widget,
            // whose coordinates the view box uses.
            const QRect at(plot->mapTo(widget, QPoint(0, 0)), plot->size());
            renderer.render(plot, &painter, at);
        }
        painter.end();
        return true;
    }
    // Any other file name gets PNG data, whatever its ending, with the whole widget as it looks on
    // the screen.
    if (!widget->grab().save(path, "PNG")) {
        error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

void renderPlots(QPainter &painter, const QList<QwtPlot *> &plots, const QRectF &target)
{
    int shownHeight = 0;
    for (const QwtPlot *plot : plots)
        shownHeight += plot->height();
    if (plots.isEmpty() || shownHeight <= 0)
        return;
    // The renderer lays a plot out in its screen's pixels and scales that
    // to the device. A picture too small for the plots at its resolution
    // is drawn as at a lower one: smaller text, but none over other text.
    const QwtPlot *first = plots.first();
    // Device pixels per layout pixel: a 300 dpi image of a plot on a 96 dpi screen gives 3.125.
    const double scaleX = double(painter.device()->logicalDpiX()) / first->logicalDpiX();
    const double scaleY = double(painter.device()->logicalDpiY()) / first->logicalDpiY();
    double shrink = 1.0;
    for (const QwtPlot *plot : plots) {
        // The plots share the height as they do on the screen. With a target 1000 high, plots 300
        // and 200 high and scaleY 2, the first gets 600 device or 300 layout pixels; if it needs
        // at least 400, shrink becomes 0.75. The smallest ratio holds for all plots, so their text
        // stays the same size, and starting from 1 means nothing is enlarged.
        const double height = target.height() * plot->height() / shownHeight / scaleY;
        const double width = target.width() / scaleX;
        const QSize least = plot->minimumSizeHint().expandedTo(plot->minimumSize());
        if (least.height() > 0)
            shrink = std::min(shrink, height / least.height());
        if (least.width() > 0)
            shrink = std::min(shrink, width / least.width());
    }
    painter.save();
    painter.scale(shrink, shrink);
    // Divided by shrink because the painter multiplies by it: 1000 becomes 1333, of which the
    // first plot gets 800 device or 400 layout pixels, just its minimum, and the result still
    // fills the target.
    const QRectF room(target.topLeft() / shrink, target.size() / shrink);
    QwtPlotRenderer renderer;
    double top = room.top();
    for (QwtPlot *plot : plots) {
        const QRectF at(room.left(), top, room.width(), room.height() * plot->height() / shownHeight);
        top = at.bottom();
        const QSizeF laidOut(at.width() / scaleX, at.height() / scaleY);
        // Twice: the labels fitted change the width the value axis takes.
        for (int pass = 0; pass < 2; ++pass)
            TrendAxisFit::fit(plot, TrendAxisFit::canvasAt(plot, laidOut));
        renderer.render(plot, &painter, at);
        // Back to the labels of the plot on the screen.
        TrendAxisFit::fit(plot, plot->canvas()->size());
        // The refitted labels can change the axes' widths, so the layout is renewed before the
        // plot is redrawn.
        plot->updateLayout();
        plot->replot();
    }
    painter.restore();
}

bool writePng(const QString &path, const QList<QwtPlot *> &plots, const QSize &pixels, int dpi, QString &error)
{
    QImage image(pixels, QImage::Format_ARGB32);
    // Also null for an empty size, not only when the memory cannot be had.
    if (image.isNull()) {
        error = QStringLiteral("no memory for a picture of %1 × %2 pixels").arg(pixels.width()).arg(pixels.height());
        return false;
    }
    // Set before painting, since renderPlots reads the device's resolution to scale text and
    // lines: 300 dpi is 11811 dots per metre.
    const int dotsPerMeter = qRound(dpi * inchesPerMeter);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    image.fill(Qt::white);
    QPainter painter(&image);
    renderPlots(painter, plots, QRectF(QPointF(0, 0), QSizeF(pixels)));
    // Ended before saving, so that all painting is in the image.
    painter.end();
    if (!image.save(path, "PNG")) {
        error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

} // namespace TrendExport
