#include "TrendView.h"
#include "ui_TrendView.h"

#include "zrlab/HistoryRecorder.h"
#include "zrlab/LabQuantities.h"
#include "zrlab/PictureSizeDialog.h"
#include "zrlab/SaveFileDialog.h"
#include "zrlab/TrendAxisFit.h"
#include "zrlab/TrendCurve.h"
#include "zrlab/TrendPicker.h"

#include <qwt_date_scale_draw.h>
#include <qwt_date_scale_engine.h>
#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_scale_draw.h>
#include <qwt_scale_div.h>
#include <qwt_scale_widget.h>

#include <QAbstractScrollArea>
#include <QDateTime>
#include <QEvent>
#include <QFontMetrics>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <limits>
#include <set>

namespace {

constexpr qreal traceWidth = 1.0;

constexpr qint64 msPerMinute = 60 * 1000;
constexpr qint64 msPerHour = 60 * msPerMinute;
const QStringList windowNames{QStringLiteral("1 min"), QStringLiteral("10 min"), QStringLiteral("1 h"),
                              QStringLiteral("24 h"), QStringLiteral("all")};
// Quantities plotted before the user chooses: what a look at a detector wants.
// The value axes of stacked plots take the same width, so their time axes line up.
constexpr int valueAxisExtent = 64;
constexpr int plotMinimumHeight = 90;
const QStringList plottedFirst{QStringLiteral("voltage_mV"), QStringLiteral("counts"), QStringLiteral("temperature_K")};
constexpr int swatchSize = 10;

} // namespace

const QVector<qint64> &TrendView::windowsMs()
{
    static const QVector<qint64> windows{msPerMinute, 10 * msPerMinute, msPerHour, 24 * msPerHour, 0};
    return windows;
}

TrendView::TrendView(HistoryRecorder &recorder, QWidget *parent)
    : QWidget(parent), ui(new Ui::TrendView), recorder(recorder), timer(new QTimer(this))
{
    ui->setupUi(this);
    ui->cbWindow->addItems(windowNames);
    ui->cbWindow->setCurrentIndex(1);
    plotLayout = new QVBoxLayout(ui->plotArea);
    plotLayout->setContentsMargins(0, 0, 0, 0);
    plotLayout->setSpacing(2);

    connect(ui->cbWindow, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { redraw(); });
    connect(ui->pbPause, &QPushButton::toggled, this, [this](bool paused) {
        pausedAtMs = QDateTime::currentMSecsSinceEpoch();
        ui->pbPause->setText(paused ? QStringLiteral("&Resume") : QStringLiteral("&Pause"));
        redraw();
    });
    connect(ui->pbAutoscale, &QPushButton::toggled, this, [this](bool on) {
        for (const Plot &p : qAsConst(plots))
            p.plot->setAxisAutoScale(QwtPlot::yLeft, on);
        redraw();
    });
    connect(ui->lwQuantities, &QListWidget::itemChanged, this, [this] {
        if (!rebuilding) {
            rememberChoice();
            rebuildPlots();
        }
    });
    connect(&recorder, &HistoryRecorder::quantityAdded, this, &TrendView::quantityAdded);
    const QStringList known = recorder.descriptions().keys();
    for (const QString &key : known)
        quantityAdded(key);

    timer->setInterval(redrawMs);
    // Nobody looks at a hidden trend: it is drawn again when it shows.
    connect(timer, &QTimer::timeout, this, [this] {
        if (isVisible())
            redraw();
    });
    timer->start();
}

TrendView::~TrendView()
{
    delete ui;
}

QString TrendView::unitOf(const QString &historyKey) const
{
    return recorder.descriptions().value(historyKey).unit;
}

QString TrendView::labelOf(const QString &historyKey) const
{
    const HistoryRecorder::Description d = recorder.descriptions().value(historyKey);
    return QStringLiteral("m%1 %2").arg(d.address).arg(d.label);
}

void TrendView::quantityAdded(const QString &historyKey)
{
    const HistoryRecorder::Description d = recorder.descriptions().value(historyKey);
    auto *item = new QListWidgetItem(QStringLiteral("module %1 %2%3")
                                         .arg(d.address)
                                         .arg(d.label, d.unit.isEmpty() ? QString()
                                                                        : QStringLiteral(" (%1)").arg(LabQuantities::shownUnit(d.unit))));
    item->setData(Qt::UserRole, historyKey);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    rebuilding = true;
    const bool ticked = keptOffered.contains(historyKey) ? keptChosen.contains(historyKey) : plottedFirst.contains(d.key);
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    // In key order, so that a module's quantities stay together.
    int row = 0;
    while (row < ui->lwQuantities->count() && ui->lwQuantities->item(row)->data(Qt::UserRole).toString() < historyKey)
        ++row;
    ui->lwQuantities->insertItem(row, item);
    rebuilding = false;
    rememberChoice();
    if (item->checkState() == Qt::Checked)
        rebuildPlots();
}

void TrendView::setChosen(const QStringList &historyKeys)
{
    rebuilding = true;
    for (int row = 0; row < ui->lwQuantities->count(); ++row) {
        QListWidgetItem *item = ui->lwQuantities->item(row);
        item->setCheckState(historyKeys.contains(item->data(Qt::UserRole).toString()) ? Qt::Checked : Qt::Unchecked);
    }
    rebuilding = false;
    rememberChoice();
    rebuildPlots();
}

void TrendView::rememberChoice()
{
    for (int row = 0; row < ui->lwQuantities->count(); ++row) {
        const QListWidgetItem *item = ui->lwQuantities->item(row);
        const QString key = item->data(Qt::UserRole).toString();
        keptOffered.insert(key);
        if (item->checkState() == Qt::Checked)
            keptChosen.insert(key);
        else
            keptChosen.remove(key);
    }
}

TrendView::Choice TrendView::choice() const
{
    QStringList chosenKeys = keptChosen.values();
    QStringList offeredKeys = keptOffered.values();
    chosenKeys.sort();
    offeredKeys.sort();
    return {chosenKeys, offeredKeys};
}

void TrendView::setChoice(const Choice &kept)
{
    keptOffered = QSet<QString>(kept.offered.cbegin(), kept.offered.cend());
    keptChosen = QSet<QString>(kept.chosen.cbegin(), kept.chosen.cend());
    // The chosen ones count as offered, whatever the file says.
    keptOffered.unite(keptChosen);
    rebuilding = true;
    for (int row = 0; row < ui->lwQuantities->count(); ++row) {
        QListWidgetItem *item = ui->lwQuantities->item(row);
        const QString key = item->data(Qt::UserRole).toString();
        if (keptOffered.contains(key))
            item->setCheckState(keptChosen.contains(key) ? Qt::Checked : Qt::Unchecked);
    }
    rebuilding = false;
    rememberChoice();
    rebuildPlots();
}

QStringList TrendView::chosen() const
{
    QStringList keys;
    for (int row = 0; row < ui->lwQuantities->count(); ++row) {
        const QListWidgetItem *item = ui->lwQuantities->item(row);
        if (item->checkState() == Qt::Checked)
            keys << item->data(Qt::UserRole).toString();
    }
    return keys;
}

void TrendView::setWindowMs(qint64 ms)
{
    const int index = windowsMs().indexOf(ms);
    if (index >= 0)
        ui->cbWindow->setCurrentIndex(index);
}

qint64 TrendView::windowMs() const
{
    return windowsMs().value(ui->cbWindow->currentIndex(), 0);
}

void TrendView::setPaused(bool paused)
{
    ui->pbPause->setChecked(paused);
}

void TrendView::pauseAt(qint64 endMs)
{
    setPaused(true);
    pausedAtMs = endMs;
    redraw();
}

bool TrendView::isPaused() const
{
    return ui->pbPause->isChecked();
}

void TrendView::rebuildPlots()
{
    for (const Plot &p : qAsConst(plots))
        delete p.plot;
    plots.clear();

    const QStringList keys = chosen();
    QStringList units;
    for (const QString &key : keys) {
        if (!units.contains(unitOf(key)))
            units << unitOf(key);
    }
    for (const QString &unit : qAsConst(units)) {
        Plot p;
        p.plot = new QwtPlot(ui->plotArea);
        p.plot->setObjectName(QStringLiteral("plot_%1").arg(unit.isEmpty() ? QStringLiteral("counts") : unit));
        p.plot->setCanvasBackground(Qt::white);
        // Stacked plots share the height; the cards above keep theirs.
        p.plot->setMinimumHeight(plotMinimumHeight);
        p.plot->setAxisTitle(QwtPlot::yLeft, unit.isEmpty() ? QStringLiteral("counts") : LabQuantities::shownUnit(unit));
        auto *scaleDraw = new QwtDateScaleDraw(Qt::LocalTime);
        scaleDraw->setDateFormat(QwtDate::Second, QStringLiteral("HH:mm:ss"));
        scaleDraw->setDateFormat(QwtDate::Minute, QStringLiteral("HH:mm"));
        scaleDraw->setDateFormat(QwtDate::Hour, QStringLiteral("HH:mm"));
        p.plot->setAxisScaleDraw(QwtPlot::xBottom, scaleDraw);
        p.plot->setAxisScaleEngine(QwtPlot::xBottom, new QwtDateScaleEngine(Qt::LocalTime));
        p.plot->setAxisAutoScale(QwtPlot::yLeft, ui->pbAutoscale->isChecked());
        // Above the canvas, so that legends of different widths leave the time axes aligned.
        auto *legend = new QwtLegend;
        // The legend's scroll bars stay off: Qt's accessible interface of a
        // scroll area hands out children past their count when its bars come
        // and go (see CardArea), and a legend above a plot never scrolls.
        if (auto *view = legend->findChild<QAbstractScrollArea *>()) {
            view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        }
        p.plot->insertLegend(legend, QwtPlot::TopLegend);
        p.plot->axisScaleDraw(QwtPlot::yLeft)->setMinimumExtent(valueAxisExtent);
        // A time label on the canvas's right end reaches half its width
        // past it; every plot keeps that room, so that their canvases stay
        // as wide as each other and the lowest's last label is never cut.
        const QFontMetrics timeMetrics(p.plot->axisWidget(QwtPlot::xBottom)->font());
        p.plot->setContentsMargins(0, 0, timeMetrics.horizontalAdvance(QStringLiteral("00:00:00")) / 2 + 1, 0);
        auto *grid = new QwtPlotGrid;
        grid->setMajorPen(QColor(0xdd, 0xdd, 0xdd), 0, Qt::DotLine);
        grid->attach(p.plot);
        auto *picker = new TrendPicker(p.plot->canvas());
        p.picker = picker;
        connect(picker, &TrendPicker::pointedAt, this, [this](qint64 ms) { ui->lbCursor->setText(readoutAt(ms)); });
        p.plot->canvas()->installEventFilter(this);
        for (const QString &key : keys) {
            if (unitOf(key) != unit)
                continue;
            auto *curve = new TrendCurve(labelOf(key));
            // A pen of one pixel: the raster engine draws wider lines about
            // ten times slower, and the trend is redrawn every second.
            curve->setPen(colours.of(key), traceWidth);
            curve->setRenderHint(QwtPlotItem::RenderAntialiased, false);
            curve->attach(p.plot);
            p.curves.insert(key, curve);
        }
        plotLayout->addWidget(p.plot, 1);
        plots.insert(unit, p);
    }
    // One time axis, under the lowest plot, gives the others their height
    // back; the lowest is as much taller, so that its canvas is as large.
    for (int i = 0; i < plotLayout->count(); ++i) {
        if (auto *plot = qobject_cast<QwtPlot *>(plotLayout->itemAt(i)->widget())) {
            const bool lowest = i == plotLayout->count() - 1;
            plot->enableAxis(QwtPlot::xBottom, lowest);
            const int timeAxis = lowest ? plot->axisWidget(QwtPlot::xBottom)->sizeHint().height() : 0;
            plot->setMinimumHeight(plotMinimumHeight + timeAxis);
            plotLayout->setStretch(i, plotMinimumHeight + timeAxis);
        }
    }
    // Each ticked quantity shows its curve's colour in the list.
    rebuilding = true;
    for (int row = 0; row < ui->lwQuantities->count(); ++row) {
        QListWidgetItem *item = ui->lwQuantities->item(row);
        const QString key = item->data(Qt::UserRole).toString();
        if (item->checkState() != Qt::Checked) {
            item->setIcon(QIcon());
            continue;
        }
        QPixmap swatch(swatchSize, swatchSize);
        swatch.fill(colours.of(key));
        item->setIcon(QIcon(swatch));
    }
    rebuilding = false;
    redraw();
}

QList<QwtPlot *> TrendView::plotsShown() const
{
    QList<QwtPlot *> shownPlots;
    for (int i = 0; i < plotLayout->count(); ++i) {
        if (auto *plot = qobject_cast<QwtPlot *>(plotLayout->itemAt(i)->widget()))
            shownPlots << plot;
    }
    return shownPlots;
}

bool TrendView::eventFilter(QObject *watched, QEvent *event)
{
    // A canvas made smaller or larger (the splitter, the window) gets its
    // labels fitted at once, not at the next redraw.
    if (event->type() == QEvent::Resize && !refitPending) {
        refitPending = true;
        QTimer::singleShot(0, this, &TrendView::refit);
    }
    return QWidget::eventFilter(watched, event);
}

void TrendView::refit()
{
    refitPending = false;
    for (const Plot &p : qAsConst(plots)) {
        TrendAxisFit::fit(p.plot, p.plot->canvas()->size());
        p.plot->replot();
    }
    alignValueAxes();
}

void TrendView::alignValueAxes()
{
    // Labels wider than the usual extent ("1,014.8") widen every value
    // axis alike, so that the time axes still line up.
    double widest = valueAxisExtent;
    for (const Plot &p : qAsConst(plots)) {
        QwtScaleWidget *axis = p.plot->axisWidget(QwtPlot::yLeft);
        // Its labels' own extent, without the one given before: narrower
        // labels give the room back.
        QwtScaleDraw *draw = axis->scaleDraw();
        const double given = draw->minimumExtent();
        draw->setMinimumExtent(0.0);
        widest = std::max(widest, draw->extent(axis->font()));
        draw->setMinimumExtent(given);
    }
    for (const Plot &p : qAsConst(plots)) {
        QwtScaleDraw *draw = p.plot->axisScaleDraw(QwtPlot::yLeft);
        if (draw->minimumExtent() != widest) {
            draw->setMinimumExtent(widest);
            p.plot->updateAxes();
            p.plot->updateLayout();
            p.plot->replot();
        }
    }
}

std::optional<double> TrendView::valueAt(const QString &historyKey, qint64 timeMs, double gapMs) const
{
    // Within a line the nearest point is at most half a gap away; further
    // off there is no line, so no value, at that time.
    const qint64 reach = std::max<qint64>(1, std::llround(gapMs / 2));
    const QVector<HistorySample> near = recorder.history().samples(historyKey, timeMs - reach, timeMs + reach);
    std::optional<double> value;
    qint64 best = std::numeric_limits<qint64>::max();
    for (const HistorySample &sample : near) {
        const qint64 distance = std::abs(sample.timeMs - timeMs);
        if (distance <= reach && distance < best) {
            best = distance;
            value = sample.value;
        }
    }
    return value;
}

QString TrendView::readoutAt(qint64 timeMs) const
{
    QVector<TrendPicker::Value> values;
    for (QwtPlot *plot : plotsShown()) {
        for (const Plot &p : qAsConst(plots)) {
            if (p.plot != plot)
                continue;
            for (auto it = p.curves.cbegin(); it != p.curves.cend(); ++it) {
                const HistoryRecorder::Description d = recorder.descriptions().value(it.key());
                values.append({labelOf(it.key()), d.key, it.value()->pen().color(), valueAt(it.key(), timeMs, p.gapMs)});
            }
        }
    }
    return TrendPicker::readout(timeMs, values);
}

void TrendView::redraw()
{
    const qint64 endMs = isPaused() ? pausedAtMs : QDateTime::currentMSecsSinceEpoch();
    const qint64 window = windowMs();
    qint64 startMs = endMs - window;
    if (window == 0) {
        startMs = endMs;
        for (const Plot &p : qAsConst(plots)) {
            for (auto it = p.curves.cbegin(); it != p.curves.cend(); ++it) {
                const QVector<HistorySample> all = recorder.history().samples(it.key(), 0, endMs);
                if (!all.isEmpty())
                    startMs = std::min(startMs, all.first().timeMs);
            }
        }
        if (startMs == endMs)
            startMs = endMs - msPerMinute;
    }
    drawn.clear();
    for (Plot &p : plots) {
        const int columns = std::max(1, p.plot->canvas()->width());
        // A silence the poller calls stale is a gap; so is one wider than
        // two columns, where decimation would join the points anyway.
        const double gapMs = std::max(double(recorder.gapAfterMs()), 2.0 * double(endMs - startMs) / columns);
        p.gapMs = gapMs;
        for (auto it = p.curves.cbegin(); it != p.curves.cend(); ++it) {
            // Read in place: a day's trace is never copied for a redraw.
            const QVector<HistorySample> points = recorder.history().decimated(it.key(), startMs, endMs, columns);
            QVector<QPointF> xy;
            xy.reserve(points.size());
            for (const HistorySample &s : points)
                xy.append(QPointF(double(s.timeMs), s.value));
            it.value()->setGapMs(gapMs);
            it.value()->setSamples(xy);
            drawn.append({it.key(), startMs, endMs, columns});
        }
        p.plot->setAxisScale(QwtPlot::xBottom, double(startMs), double(endMs));
        TrendAxisFit::fit(p.plot, p.plot->canvas()->size());
        p.plot->replot();
    }
    alignValueAxes();
    // A pointer resting on a live trend points at a later time each second.
    for (const Plot &p : qAsConst(plots)) {
        const QPoint at = p.picker->trackerPosition();
        if (at.x() >= 0 && p.plot->canvas()->rect().contains(at))
            ui->lbCursor->setText(readoutAt(std::llround(p.plot->canvasMap(QwtPlot::xBottom).invTransform(at.x()))));
    }
}

QVector<TrendExport::Series> TrendView::shown() const
{
    QVector<TrendExport::Series> series;
    series.reserve(drawn.size());
    for (const Drawn &d : drawn)
        series.append({d.historyKey, recorder.history().decimated(d.historyKey, d.startMs, d.endMs, d.columns)});
    return series;
}

bool TrendView::exportCsv(const QString &path, QString &error) const
{
    return TrendExport::writeCsv(path, shown(), error);
}

bool TrendView::exportPicture(const QString &path, QString &error)
{
    return TrendExport::writePicture(path, ui->plotArea, error);
}

bool TrendView::exportPng(const QString &path, const QSize &pixels, int dpi, QString &error)
{
    return TrendExport::writePng(path, plotsShown(), pixels, dpi, error);
}

QString TrendView::proposedFileName(const QString &suffix) const
{
    // The modules shown by their addresses, lowest first.
    std::set<quint8> addresses;
    for (const QString &key : chosen())
        addresses.insert(recorder.descriptions().value(key).address);
    QStringList parts{QStringLiteral("trend")};
    for (const quint8 address : addresses)
        parts << QStringLiteral("m%1").arg(address);
    return SaveFileDialog::proposedName(parts.join(QLatin1Char('-')), QDateTime::currentDateTime(), suffix);
}

void TrendView::exportTo(const QString &filter, const QString &suffix)
{
    SaveFileDialog::ask(this, QStringLiteral("Save the trend"), filter, {suffix}, proposedFileName(suffix),
                        [this, suffix](const QString &path) {
                            QString error;
                            const bool ok = suffix == QLatin1String(".csv") ? exportCsv(path, error)
                                                                             : exportPicture(path, error);
                            emit statusMessage(ok ? QStringLiteral("Trend saved to %1").arg(path) : error);
                        });
}

void TrendView::on_pbExportPng_clicked()
{
    // Not modal in place: the trends go on while the size is chosen.
    auto *dialog = new PictureSizeDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        const QSize pixels = dialog->pixels();
        const int dpi = dialog->dpi();
        const QString suffix = QStringLiteral(".png");
        SaveFileDialog::ask(this, QStringLiteral("Save the trend"), QStringLiteral("PNG pictures (*.png)"), {suffix},
                            proposedFileName(suffix), [this, pixels, dpi](const QString &path) {
                                QString error;
                                emit statusMessage(exportPng(path, pixels, dpi, error)
                                                       ? QStringLiteral("Trend saved to %1").arg(path)
                                                       : error);
                            });
    });
    dialog->open();
}

void TrendView::on_pbExportSvg_clicked()
{
    exportTo(QStringLiteral("SVG drawings (*.svg)"), QStringLiteral(".svg"));
}

void TrendView::on_pbExportCsv_clicked()
{
    exportTo(QStringLiteral("CSV files (*.csv)"), QStringLiteral(".csv"));
}
