/*
 * Runs the bias sweep of one module and plots it as it grows, or shows a sweep read from a file.
 * start() takes the form's settings, gets a LabSweep from the source and connects its signals;
 * each point goes through addPoint() into measured, from which replotAll() redraws both plots,
 * until sweepFinished() writes the parameter text. open() fills measured, parameterText and the
 * shown fields from a file, so that saving and naming work alike for both. A non-null sweep marks
 * a run under way, and start() and setModuleIdentity() go by it. Overlays are kept apart from
 * measured and outlive a new sweep.
 */
#include "SweepWindow.h"
#include "ui_SweepWindow.h"

#include "drivers/PhysicalUnits.h"
#include "measure/CsvWriter.h"
#include "measure/SweepFile.h"
#include "zrlab/LabSource.h"
#include "zrlab/LabSweep.h"
#include "zrlab/SaveFileDialog.h"
#include "zrlab/SweepFileReader.h"
#include "zrlab/SweepSettingsStore.h"
#include "zrlab/TrendExport.h"

#include <qwt_interval_symbol.h>
#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_intervalcurve.h>
#include <qwt_scale_draw.h>
#include <qwt_symbol.h>

#include <QAbstractScrollArea>
#include <QCloseEvent>
#include <QFileInfo>
#include <QListWidget>
#include <QPixmap>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace {

using PhysicalUnits::millivoltsPerVolt;
// In pixels. Normal points are drawn 2 larger, at 8, because they lie over the same point of the
// mean curve and have to cover its blue symbol.
constexpr int symbolSize = 6;
constexpr int barWidth = 6;

const QColor traceColour(0x1f77b4);
const QColor normalColour(0xc62828);
// The overlays' colours: none the sweep's own blue or the normal points' red.
const QVector<QColor> overlayColours{QColor(0x2ca02c), QColor(0x9467bd), QColor(0xff7f0e), QColor(0x8c564b),
                                     QColor(0xe377c2), QColor(0x17becf), QColor(0xbcbd22), QColor(0x7f7f7f)};
constexpr int overlaySymbolSize = 5;
// The value axes of the two plots as wide as each other, so that their bias axes line up.
constexpr int valueAxisExtent = 56;
constexpr int swatchSize = 12;
const QString timeOfLabel = QStringLiteral("yyyy-MM-dd HH:mm");

} // namespace

// A null source makes a viewer: the settings fields and Start stay off, while opening files and
// drawing overlays still work.
SweepWindow::SweepWindow(LabSource *source, quint8 address, const RampPlan::Limits &limits, QWidget *parent)
    : QWidget(parent, Qt::Window), ui(new Ui::SweepWindow), source(source), moduleAddress(address), limitsUa(limits)
{
    // setupUi() also connects the on_..._clicked() slots by name, so there is no connect() for
    // them here; renaming a slot breaks its link without a compile error.
    ui->setupUi(this);
    // The range goes first, since a spin box clamps a value to the range it has at that moment.
    ui->sbSampleInterval->setRange(0, BiasSweep::maxSampleIntervalMs);
    ui->sbSampleInterval->setValue(BiasSweep::defaultSampleIntervalMs);
    setObjectName(QStringLiteral("sweepWindow%1").arg(address));
    setWindowTitle(source ? QStringLiteral("Bias sweep of module %1 — zrlab").arg(address)
                        : QStringLiteral("Bias sweep — zrlab"));
    // The policy is kept as item data, and settings() and setSettings() go by that data, so the
    // texts and their order may change freely.
    for (const BiasSweep::LatchPolicy policy :
         {BiasSweep::LatchPolicy::Stop, BiasSweep::LatchPolicy::Reset, BiasSweep::LatchPolicy::Continue})
        ui->cbOnLatch->addItem(SweepFile::latchPolicyName(policy), QVariant::fromValue(int(policy)));
    ui->cbOnLatch->setToolTip(QStringLiteral("stop: end at the first normal point; reset: short the detector and go "
                                             "on; continue: record the normal points"));

    auto *plots = new QVBoxLayout(ui->plotArea);
    plots->setContentsMargins(0, 0, 0, 0);
    countsPlot = makePlot(QStringLiteral("countsPlot"), QStringLiteral("counts"));
    voltagePlot = makePlot(QStringLiteral("voltagePlot"), QStringLiteral("voltage (mV)"));
    plots->addWidget(countsPlot);
    plots->addWidget(voltagePlot);

    // The pointers are taken by reference so that the members themselves are set. Items of equal
    // height are drawn in the order they are attached: bars at the bottom, then the mean, then the
    // normal points on top. The plot owns what is attached to it and deletes it, so the destructor
    // does not.
    auto makeCurves = [](QwtPlot *plot, QwtPlotCurve *&curve, QwtPlotCurve *&normal, QwtPlotIntervalCurve *&bars) {
        bars = new QwtPlotIntervalCurve(QStringLiteral("± 1 sd"));
        // NoCurve leaves out the band between the lower and upper values; only the bar at each
        // point is drawn.
        bars->setStyle(QwtPlotIntervalCurve::NoCurve);
        auto *bar = new QwtIntervalSymbol(QwtIntervalSymbol::Bar);
        bar->setWidth(barWidth);
        bar->setPen(QPen(traceColour.lighter(130), 1));
        bars->setSymbol(bar);
        bars->attach(plot);
        curve = new QwtPlotCurve(QStringLiteral("mean"));
        curve->setPen(traceColour, 1.5);
        curve->setSymbol(new QwtSymbol(QwtSymbol::Ellipse, traceColour, QPen(traceColour), QSize(symbolSize, symbolSize)));
        curve->attach(plot);
        normal = new QwtPlotCurve(QStringLiteral("normal (latched)"));
        normal->setStyle(QwtPlotCurve::NoCurve);
        normal->setSymbol(new QwtSymbol(QwtSymbol::Ellipse, normalColour, QPen(normalColour), QSize(symbolSize + 2, symbolSize + 2)));
        normal->attach(plot);
    };
    makeCurves(countsPlot, countsCurve, countsNormal, countsBars);
    makeCurves(voltagePlot, voltageCurve, voltageNormal, voltageBars);
    // One legend names the curves of both plots: they have the same colours.
    // Its scroll bars stay off, as the trends' legends' (see TrendView).
    auto *legend = new QwtLegend;
    if (auto *view = legend->findChild<QAbstractScrollArea *>()) {
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    countsPlot->insertLegend(legend, QwtPlot::TopLegend);

    ui->pbStop->setEnabled(false);
    ui->pbStart->setEnabled(mayStart());
    ui->pbSaveCsv->setEnabled(false);
    // The casts give the list a single element type; a braced list of mixed widget pointers does
    // not compile in a range for.
    for (QWidget *w : {static_cast<QWidget *>(ui->sbFrom), static_cast<QWidget *>(ui->sbTo),
                       static_cast<QWidget *>(ui->sbStep), static_cast<QWidget *>(ui->sbSettle),
                       static_cast<QWidget *>(ui->sbSamples), static_cast<QWidget *>(ui->sbSampleInterval),
                       static_cast<QWidget *>(ui->cbBack),
                       static_cast<QWidget *>(ui->cbOnLatch)})
        w->setEnabled(source != nullptr);
    // Read before the viewer's text below can replace it, since showStartable() puts it back
    // later.
    readyText = ui->lbStatus->text();
    if (!source)
        ui->lbStatus->setText(QStringLiteral("Open a sweep file to show it"));
    showOverlayButtons();
    // Taken once the latch policies are in the combo box and the interval has its value, because
    // settings() reads both, and before any module's stored settings reach the form.
    formDefaults = settings();
    // -1 means that no number is known; 0 is a valid one, which is why labelOf() and
    // proposedFileName() test for >= 0.
    shownNumber = source ? address : -1;
    // No sweep starts on a module that does not answer; one under way rides
    // the silence out on its own.
    if (source) {
        // A change during a sweep is passed over here; setRunning(false) asks mayStart() afresh at
        // the end. With this window as context the connection goes when the window does.
        connect(source, &LabSource::staleChanged, this, [this](quint8 changed, bool) {
            if (changed == moduleAddress && !sweep)
                showStartable();
        });
        // The module may be silent already when the window opens, and then no change of state
        // would say so.
        showStartable();
    }
}

QString SweepWindow::silentText() const
{
    return QStringLiteral("module %1 does not answer: no sweep until it does").arg(moduleAddress);
}

// The status is compared with silentText() so that only this message is taken back: if the line
// says "saved to ..." when the module answers again, it stays. The text must therefore come out
// the same at each call.
void SweepWindow::showStartable()
{
    const bool may = mayStart();
    ui->pbStart->setEnabled(may);
    // Start is off for a reason the window says, and the reason goes with it.
    if (!may)
        showStatus(silentText());
    else if (statusText() == silentText())
        showStatus(readyText);
}

// sweep is null before the delete begins, so whatever runs during it sees no sweep under way.
SweepWindow::~SweepWindow()
{
    // The sweep goes before the widgets its signals reach.
    delete std::exchange(sweep, nullptr);
    delete ui;
}

QwtPlot *SweepWindow::makePlot(const QString &objectName, const QString &title)
{
    auto *plot = new QwtPlot(ui->plotArea);
    plot->setObjectName(objectName);
    plot->setCanvasBackground(Qt::white);
    plot->setAxisTitle(QwtPlot::xBottom, QStringLiteral("bias (µA)"));
    plot->setAxisTitle(QwtPlot::yLeft, title);
    // A minimum, not a fixed width: labels that need more than 56 pixels still widen their own
    // axis.
    plot->axisScaleDraw(QwtPlot::yLeft)->setMinimumExtent(valueAxisExtent);
    auto *grid = new QwtPlotGrid;
    grid->setMajorPen(QColor(0xdd, 0xdd, 0xdd), 0, Qt::DotLine);
    grid->attach(plot);
    return plot;
}

// Joins the form's fields with what the form does not show: the limits, their source and the
// module's ramp. The ramp is asked for anew at each call, and without a ramp source the defaults
// of ModuleRamp stand.
BiasSweep::Settings SweepWindow::settings() const
{
    BiasSweep::Settings s;
    s.fromUa = ui->sbFrom->value();
    s.toUa = ui->sbTo->value();
    s.stepUa = ui->sbStep->value();
    s.settleMs = ui->sbSettle->value();
    s.samples = ui->sbSamples->value();
    s.sampleIntervalMs = ui->sbSampleInterval->value();
    s.back = ui->cbBack->isChecked();
    s.onLatch = static_cast<BiasSweep::LatchPolicy>(ui->cbOnLatch->currentData().toInt());
    s.limits = limitsUa;
    s.limitsSource = limitsSource;
    const ModuleRamp ramp = moduleRampSource ? moduleRampSource() : ModuleRamp();
    s.rampRateUaPerS = ramp.rateUaPerS;
    s.rampStepUa = ramp.stepUa;
    return s;
}

// Sets the form's fields only; the limits and the ramp in s are not taken over. A spin box clamps
// what is outside its range, so settings() may then return another value than the one given.
void SweepWindow::setSettings(const BiasSweep::Settings &s)
{
    ui->sbFrom->setValue(s.fromUa);
    ui->sbTo->setValue(s.toUa);
    ui->sbStep->setValue(s.stepUa);
    ui->sbSettle->setValue(s.settleMs);
    ui->sbSamples->setValue(s.samples);
    ui->sbSampleInterval->setValue(s.sampleIntervalMs);
    ui->cbBack->setChecked(s.back);
    ui->cbOnLatch->setCurrentIndex(ui->cbOnLatch->findData(int(s.onLatch)));
}

// The firmware text is taken at each call. An empty or unchanged identifier ends it there, so that
// repeated calls for the same module do not overwrite what has been edited in the form.
void SweepWindow::setModuleIdentity(const QString &udidHex, const QString &firmware)
{
    firmwareText = firmware;
    if (udidHex.isEmpty() || udidHex == udid)
        return;
    udid = udidHex;
    // While a sweep runs its settings stay as they are; the new module's
    // come when it has ended.
    if (sweep) {
        settingsOfAnother = true;
        return;
    }
    showSettingsOfModule();
}

void SweepWindow::showSettingsOfModule()
{
    settingsOfAnother = false;
    // load() leaves a missing value as it was given, so it has to start from the defaults; started
    // from the form, it would let the previous module's values through. Its result is not needed,
    // as the defaults stand when nothing is stored.
    BiasSweep::Settings s = formDefaults;
    SweepSettingsStore::load(udid, s);
    setSettings(s);
}

// Called when a sweep starts and when the window closes. Without a source nothing is stored, as
// the form then belongs to no module.
void SweepWindow::keepSettings() const
{
    // The settings shown are another module's until they are replaced.
    if (source && !settingsOfAnother)
        SweepSettingsStore::save(udid, settings());
}

// The number is used only when there is no identifier: number 3 without one gives "module 3" and
// the local start time. With nothing known the label is empty, and the callers put "mean" or the
// file's name in its place.
QString SweepWindow::labelOf(const QString &moduleId, int moduleNumber, const QDateTime &startUtc)
{
    QStringList parts;
    if (!moduleId.isEmpty())
        parts << moduleId;
    else if (moduleNumber >= 0)
        parts << QStringLiteral("module %1").arg(moduleNumber);
    if (startUtc.isValid())
        parts << startUtc.toLocalTime().toString(timeOfLabel);
    return parts.join(QLatin1Char(' '));
}

void SweepWindow::showTitleOfSweep()
{
    const QString label = labelOf(shownId, shownNumber, shownStartUtc);
    countsCurve->setTitle(label.isEmpty() ? QStringLiteral("mean") : label);
    voltageCurve->setTitle(countsCurve->title());
}

// Here the number goes before the identifier, the other way round than in labelOf(): number 3
// gives "sspd3" even if the identifier is known, -1 gives "sspd-" and the identifier, and with
// neither it is "sweep". Without a valid start the present time is used.
QString SweepWindow::proposedFileName(const QString &suffix) const
{
    QString subject = QStringLiteral("sweep");
    if (shownNumber >= 0)
        subject = QStringLiteral("sspd%1").arg(shownNumber);
    else if (!shownId.isEmpty())
        subject = QStringLiteral("sspd-%1").arg(shownId);
    return SaveFileDialog::proposedName(subject, shownStartUtc.isValid() ? shownStartUtc : QDateTime::currentDateTime(),
                                        suffix);
}

// The file is read before anything is changed, so a failure leaves the plots and the list as they
// were.
bool SweepWindow::addOverlay(const QString &path, QString &error)
{
    SweepFileReader::Contents contents;
    if (!SweepFileReader::read(path, contents, error))
        return false;
    Overlay overlay;
    overlay.label = labelOf(SweepFileReader::moduleIdOf(contents), SweepFileReader::moduleNumberOf(contents),
                            SweepFileReader::startOf(contents));
    if (overlay.label.isEmpty())
        overlay.label = QFileInfo(path).fileName();
    // The number of overlays present picks the colour: the first gets entry 0, and with eight
    // present 8 % 8 is 0 again, so the ninth gets the first colour.
    const QColor colour = overlayColours.at(overlays.size() % overlayColours.size());
    QVector<QPointF> counts, voltage;
    for (const BiasSweep::Point &p : qAsConst(contents.points)) {
        counts.append(QPointF(p.setUa, p.counts));
        voltage.append(QPointF(p.setUa, p.voltageV * millivoltsPerVolt));
    }
    auto curveOn = [&overlay, &colour](QwtPlot *plot, const QVector<QPointF> &points) {
        auto *curve = new QwtPlotCurve(overlay.label);
        curve->setPen(colour, 1.0);
        curve->setSymbol(new QwtSymbol(QwtSymbol::Rect, colour, QPen(colour), QSize(overlaySymbolSize, overlaySymbolSize)));
        curve->setSamples(points);
        curve->attach(plot);
        return curve;
    };
    overlay.counts = curveOn(countsPlot, counts);
    overlay.voltage = curveOn(voltagePlot, voltage);
    // The voltage plot has no legend of its own: the counts plot's names both.
    overlay.voltage->setItemAttribute(QwtPlotItem::Legend, false);
    overlays.append(overlay);
    QPixmap swatch(swatchSize, swatchSize);
    swatch.fill(colour);
    // An item made with the list as its parent appends itself, so its row equals the overlay's
    // index in overlays. removeOverlay() uses one index for both, which a sorted list would break.
    auto *item = new QListWidgetItem(QIcon(swatch), overlay.label, ui->lwOverlays);
    item->setToolTip(path);
    showOverlayButtons();
    replotAll();
    return true;
}

// Takes any index: -1, as the list gives with no row selected, is turned away. Deleting a curve
// also detaches it from its plot, and takeItem() hands the item over to the caller, hence the
// delete.
void SweepWindow::removeOverlay(int index)
{
    if (index < 0 || index >= overlays.size())
        return;
    const Overlay overlay = overlays.takeAt(index);
    delete overlay.counts;
    delete overlay.voltage;
    delete ui->lwOverlays->takeItem(index);
    showOverlayButtons();
    replotAll();
}

void SweepWindow::showOverlayButtons()
{
    ui->pbRemoveOverlay->setEnabled(!overlays.isEmpty());
    ui->pbClearOverlays->setEnabled(!overlays.isEmpty());
}

void SweepWindow::clearOverlays()
{
    // Each round takes the last overlay off, so the index is always valid and the loop ends.
    while (!overlays.isEmpty())
        removeOverlay(overlays.size() - 1);
}

QStringList SweepWindow::overlayLabels() const
{
    QStringList labels;
    for (const Overlay &o : overlays)
        labels << o.label;
    return labels;
}

// For texts that others should hear too. The progress, latch and way-back handlers in start() set
// the label directly, so the text of each point is not sent out as a statusMessage.
void SweepWindow::showStatus(const QString &text)
{
    ui->lbStatus->setText(text);
    emit statusMessage(QStringLiteral("Sweep of module %1: %2").arg(moduleAddress).arg(text));
}

QString SweepWindow::statusText() const
{
    return ui->lbStatus->text();
}

bool SweepWindow::mayStart() const
{
    return source && !source->isStale(moduleAddress);
}

// Works from measured and mayStart() and does not touch sweep. Callers change sweep and measured
// first, so that the buttons come out right and isRunning() agrees with the signal for those who
// receive it.
void SweepWindow::setRunning(bool running)
{
    ui->pbStart->setEnabled(!running && mayStart());
    ui->pbStop->setEnabled(running);
    ui->pbOpen->setEnabled(!running);
    ui->pbSaveCsv->setEnabled(!running && !measured.isEmpty());
    emit runningChanged(running);
}

bool SweepWindow::start()
{
    if (sweep || !source)
        return false;
    if (!mayStart()) {
        showStatus(silentText());
        return false;
    }
    // Read once: later edits in the form reach neither the running sweep nor the parameter text
    // written at its end.
    const BiasSweep::Settings s = settings();
    measured.clear();
    replotAll();
    ui->progress->setValue(0);

    keepSettings();
    LabSweep *running = source->newSweep(moduleAddress, this);
    sweep = running;
    lastResult = BiasSweep::Result::Running;
    setRunning(true);
    const QDateTime startedUtc = QDateTime::currentDateTimeUtc();
    shownId = udid;
    shownNumber = moduleAddress;
    shownStartUtc = startedUtc;
    showTitleOfSweep();
    // The connections are made before running->start(), so that a signal sent from within that
    // call is heard as well.
    connect(running, &LabSweep::rampingToStart, this, [this](double fromUa, double toUa) {
        showStatus(QStringLiteral("ramping %1 → %2").arg(RampPlan::uaText(fromUa), RampPlan::uaText(toUa)));
    });
    connect(running, &LabSweep::pointMeasured, this, &SweepWindow::addPoint);
    connect(running, &LabSweep::progress, this, [this](int done, int total) {
        // The maximum goes first, because a progress bar ignores a value outside its range: 15 of
        // 20 would be lost while the maximum is still 10.
        ui->progress->setMaximum(total);
        ui->progress->setValue(done);
        ui->lbStatus->setText(QStringLiteral("point %1 of %2").arg(done).arg(total));
    });
    connect(running, &LabSweep::latched, this, [this](const BiasSweep::Point &p) {
        ui->lbStatus->setText(QStringLiteral("the detector went normal at %1").arg(RampPlan::uaText(p.setUa)));
    });
    connect(running, &LabSweep::returning, this, [this](double fromUa, double toUa) {
        ui->lbStatus->setText(QStringLiteral("ramping back %1 → %2").arg(RampPlan::uaText(fromUa), RampPlan::uaText(toUa)));
    });
    connect(running, &LabSweep::resettingAtEnd, this, [this](double atUa) {
        ui->lbStatus->setText(QStringLiteral("the detector is normal at %1: resetting it").arg(RampPlan::uaText(atUa)));
    });
    // s and startedUtc are captured by value, since start() has usually returned by the time this
    // runs.
    connect(running, &LabSweep::finished, this,
            [this, running, s, startedUtc] { sweepFinished(running, s, startedUtc); });
    running->start(s);
    return true;
}

void SweepWindow::sweepFinished(LabSweep *running, const BiasSweep::Settings &s, const QDateTime &startedUtc)
{
    // Cleared before anything is announced, so that isRunning() is already false for whoever
    // receives the signals below. The sweep itself can still be read through running, as its
    // deletion is put off.
    if (sweep == running)
        sweep = nullptr;
    // finished() is still being emitted by it.
    running->deleteLater();
    const BiasSweep::Result result = running->result();
    lastResult = result;
    parameterText = SweepFile::parameterText(s, source->unitText(), moduleAddress, startedUtc, running->startUa());
    // Whose sweep it was, so that a file compared with others names its module.
    if (!udid.isEmpty())
        parameterText += QStringLiteral("\n%1: %2").arg(SweepFileReader::moduleIdKey(), udid);
    if (!firmwareText.isEmpty())
        parameterText += QStringLiteral("\n%1: %2").arg(SweepFileReader::firmwareKey(), firmwareText);
    QString text;
    // There is no default, so that a compiler which checks switches over enums can point out a
    // Result added later.
    switch (result) {
    case BiasSweep::Result::Done:
        text = QStringLiteral("done: %1 points").arg(measured.size());
        break;
    case BiasSweep::Result::Stopped:
        text = QStringLiteral("stopped after %1 points").arg(measured.size());
        break;
    case BiasSweep::Result::StoppedOnLatch:
        text = QStringLiteral("ended at the latch after %1 points").arg(measured.size());
        break;
    case BiasSweep::Result::Refused:
        text = QStringLiteral("refused: %1").arg(running->errorText());
        break;
    case BiasSweep::Result::Mismatch:
    case BiasSweep::Result::LeftNormal:
    case BiasSweep::Result::NoAnswer:
    case BiasSweep::Result::Running:
        text = QStringLiteral("ended after %1 points: %2").arg(measured.size()).arg(running->errorText());
        break;
    }
    if (result != BiasSweep::Result::Refused) {
        // A bias that is not a finite number is left out of the text. A full text reads "done: 21
        // points; the bias is at ...; the detector is ...".
        if (std::isfinite(running->finalUa()))
            text += QStringLiteral("; the bias is at %1").arg(RampPlan::uaText(running->finalUa()));
        if (!running->returnError().isEmpty())
            text += QStringLiteral(" (the way back failed: %1)").arg(running->returnError());
        const QString endState = running->endStateText();
        if (!endState.isEmpty())
            text += QStringLiteral("; the detector is %1").arg(endState);
    }
    showStatus(text);
    setRunning(false);
    if (settingsOfAnother)
        showSettingsOfModule();
    // Sent last, when the result, the status, the buttons and any new module's settings are in
    // place.
    emit sweepEnded();
}

// Only asks: sweep stays set and isRunning() true until finished() brings sweepFinished().
void SweepWindow::stop()
{
    if (sweep)
        sweep->requestStop();
}

// Deletes the sweep at once, so it must not be called from a slot that the sweep's own signals
// reach; sweepFinished() is such a place and uses deleteLater().
void SweepWindow::dropSweep()
{
    if (!sweep)
        return;
    delete std::exchange(sweep, nullptr);
    showStatus(QStringLiteral("ended after %1 points, where it was").arg(measured.size()));
    setRunning(false);
}

void SweepWindow::addPoint(const BiasSweep::Point &point)
{
    measured.append(point);
    replotAll();
}

// Builds all series anew from measured, so the same call serves a further point, a cleared sweep
// and an opened file. The work grows with the number of points.
void SweepWindow::replotAll()
{
    QVector<QPointF> counts, voltage, countsLatched, voltageLatched;
    QVector<QwtIntervalSample> countsSd, voltageSd;
    for (const BiasSweep::Point &p : qAsConst(measured)) {
        const double mv = p.voltageV * millivoltsPerVolt;
        const double sdMv = p.voltageSdV * millivoltsPerVolt;
        counts.append(QPointF(p.setUa, p.counts));
        voltage.append(QPointF(p.setUa, mv));
        // One standard deviation either way: 1200 counts with a deviation of 35 give a bar from
        // 1165 to 1235.
        countsSd.append(QwtIntervalSample(p.setUa, p.counts - p.countsSd, p.counts + p.countsSd));
        voltageSd.append(QwtIntervalSample(p.setUa, mv - sdMv, mv + sdMv));
        // Normal points are added to the red series and stay in the mean's too, so the line runs
        // on through them.
        if (p.state == DetectorState::State::Normal) {
            countsLatched.append(QPointF(p.setUa, p.counts));
            voltageLatched.append(QPointF(p.setUa, mv));
        }
    }
    countsCurve->setSamples(counts);
    countsNormal->setSamples(countsLatched);
    countsBars->setSamples(countsSd);
    voltageCurve->setSamples(voltage);
    voltageNormal->setSamples(voltageLatched);
    voltageBars->setSamples(voltageSd);
    // New samples show only after a replot, which draws the attached overlays as well.
    countsPlot->replot();
    voltagePlot->replot();
}

bool SweepWindow::saveCsv(const QString &path, QString &error) const
{
    CsvWriter writer;
    // The save dialog has asked before an existing file is replaced.
    if (!writer.open(path, true, error))
        return false;
    // The parameters go first as comments, then the column names, then one row a point. The first
    // failure ends the writing, so errorText() below tells of that one.
    bool ok = writer.comment(parameterText) && writer.row(SweepFile::columns());
    for (const BiasSweep::Point &p : measured) {
        if (!ok)
            break;
        ok = writer.row(SweepFile::cells(p));
    }
    if (!ok)
        error = QStringLiteral("cannot write %1: %2").arg(path, writer.errorText());
    return ok;
}

bool SweepWindow::saveImage(const QString &path, QString &error)
{
    return TrendExport::writePicture(path, ui->plotArea, error);
}

// A file that cannot be read changes nothing. Otherwise the points, the form and the labels are
// replaced, so the caller makes sure first that no sweep is running.
bool SweepWindow::open(const QString &path, QString &error)
{
    SweepFileReader::Contents contents;
    if (!SweepFileReader::read(path, contents, error))
        return false;
    measured = contents.points;
    parameterText = contents.parameterLines.join(QLatin1Char('\n'));
    // Starts from the form's present settings, so that what applySettings() leaves alone keeps its
    // value there.
    BiasSweep::Settings shown = settings();
    SweepFileReader::applySettings(contents.parameterLines, shown);
    setSettings(shown);
    shownId = SweepFileReader::moduleIdOf(contents);
    shownNumber = SweepFileReader::moduleNumberOf(contents);
    shownStartUtc = SweepFileReader::startOf(contents);
    showTitleOfSweep();
    replotAll();
    // At least 1, because a progress bar from 0 to 0 shows a busy indicator; an empty sweep gives
    // 0 of 1.
    ui->progress->setMaximum(std::max(1, int(measured.size())));
    ui->progress->setValue(measured.size());
    ui->pbSaveCsv->setEnabled(!measured.isEmpty());
    ui->lbStatus->setText(QStringLiteral("%1: %2 points%3")
                              .arg(path)
                              .arg(measured.size())
                              .arg(contents.parameterLines.isEmpty() ? QString()
                                                                     : QStringLiteral("; ") + contents.parameterLines.first()));
    return true;
}

void SweepWindow::closeEvent(QCloseEvent *event)
{
    keepSettings();
    // The window goes now; the sweep's way back goes on without it.
    if (LabSweep *running = std::exchange(sweep, nullptr)) {
        // From here on the window may be deleted while the sweep goes on, so none of its signals
        // may still lead here. This also cuts the link to sweepFinished(), whose deleteLater() the
        // connection below replaces.
        running->disconnect(this);
        if (QObject *keeper = parent()) {
            running->setParent(keeper);
            // Connected before the stop is requested, so that a sweep which ends within that call
            // is deleted too.
            connect(running, &LabSweep::finished, running, &QObject::deleteLater);
            running->requestStop();
            emit statusMessage(QStringLiteral("Sweep of module %1: stopped; the bias goes back").arg(moduleAddress));
        } else {
            delete running;
        }
        setRunning(false);
    }
    QWidget::closeEvent(event);
}

void SweepWindow::on_pbStart_clicked()
{
    start();
}

void SweepWindow::on_pbStop_clicked()
{
    stop();
}

void SweepWindow::on_pbSaveCsv_clicked()
{
    const QString suffix = QStringLiteral(".csv");
    SaveFileDialog::ask(this, QStringLiteral("Save the sweep"), QStringLiteral("CSV files (*.csv)"), {suffix},
                        proposedFileName(suffix), [this](const QString &path) {
                            QString error;
                            // The condition is evaluated before either text is chosen, so error is
                            // already filled when it is shown.
                            showStatus(saveCsv(path, error) ? QStringLiteral("saved to %1").arg(path) : error);
                        });
}

void SweepWindow::on_pbSaveImage_clicked()
{
    SaveFileDialog::ask(this, QStringLiteral("Save the plots"),
                        QStringLiteral("PNG pictures (*.png);;SVG drawings (*.svg)"),
                        {QStringLiteral(".png"), QStringLiteral(".svg")}, proposedFileName(QStringLiteral(".png")),
                        [this](const QString &path) {
                            QString error;
                            showStatus(saveImage(path, error) ? QStringLiteral("saved to %1").arg(path) : error);
                        });
}

// The dialog's answer may come after a sweep has started; the path is then dropped without a
// message, and an error is shown only when open() was tried and failed.
void SweepWindow::on_pbOpen_clicked()
{
    SaveFileDialog::askToOpen(this, QStringLiteral("Open a sweep"), SweepFileReader::fileFilter(), [this](const QString &path) {
        QString error;
        // A sweep started meanwhile keeps what it shows.
        if (!sweep && !open(path, error))
            showStatus(error);
    });
}

// Needs no check for a running sweep, as overlays do not touch measured.
void SweepWindow::on_pbOverlay_clicked()
{
    SaveFileDialog::askToOpen(this, QStringLiteral("Draw a sweep over this one"), SweepFileReader::fileFilter(),
                              [this](const QString &path) {
                                  QString error;
                                  if (!addOverlay(path, error))
                                      showStatus(error);
                              });
}

void SweepWindow::on_pbRemoveOverlay_clicked()
{
    removeOverlay(ui->lwOverlays->currentRow());
}

void SweepWindow::on_pbClearOverlays_clicked()
{
    clearOverlays();
}
