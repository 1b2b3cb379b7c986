#include "TrendExport.h"

#include "measure/CsvWriter.h"

#include <qwt_plot.h>
#include <qwt_plot_renderer.h>

#include <QDateTime>
#include <QPainter>
#include <QSvgGenerator>
#include <QWidget>

#include <algorithm>

namespace TrendExport {

namespace {

constexpr int valueDigits = 8;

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
            const QRect at(plot->mapTo(widget, QPoint(0, 0)), plot->size());
            renderer.render(plot, &painter, at);
        }
        painter.end();
        return true;
    }
    if (!widget->grab().save(path, "PNG")) {
        error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

} // namespace TrendExport
