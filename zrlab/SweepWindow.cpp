#include "SweepWindow.h"
#include "ui_SweepWindow.h"

#include "measure/CsvWriter.h"
#include "measure/SweepFile.h"
#include "measure/UnitLink.h"
#include "zrlab/LabClock.h"
#include "zrlab/SaveFileDialog.h"
#include "zrlab/SweepFileReader.h"
#include "zrlab/TrendExport.h"

#include <qwt_interval_symbol.h>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_intervalcurve.h>
#include <qwt_symbol.h>

#include <QCloseEvent>
#include <QFileDialog>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr double millivoltsPerVolt = 1000.0;
constexpr int symbolSize = 6;
constexpr int barWidth = 6;

const QColor traceColour(0x1f77b4);
const QColor normalColour(0xc62828);

} // namespace

SweepWindow::SweepWindow(UnitLink *link, quint8 address, const RampPlan::Limits &limits, QWidget *parent)
    : QWidget(parent, Qt::Window), ui(new Ui::SweepWindow), link(link), moduleAddress(address), limitsUa(limits)
{
    ui->setupUi(this);
    setObjectName(QStringLiteral("sweepWindow%1").arg(address));
    setWindowTitle(link ? QStringLiteral("Bias sweep of module %1 — zrlab").arg(address)
                        : QStringLiteral("Bias sweep — zrlab"));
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

    auto makeCurves = [](QwtPlot *plot, QwtPlotCurve *&curve, QwtPlotCurve *&normal, QwtPlotIntervalCurve *&bars) {
        bars = new QwtPlotIntervalCurve(QStringLiteral("± 1 sd"));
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

    ui->pbStop->setEnabled(false);
    ui->pbStart->setEnabled(link != nullptr);
    ui->pbSaveCsv->setEnabled(false);
    for (QWidget *w : {static_cast<QWidget *>(ui->sbFrom), static_cast<QWidget *>(ui->sbTo),
                       static_cast<QWidget *>(ui->sbStep), static_cast<QWidget *>(ui->sbSettle),
                       static_cast<QWidget *>(ui->sbSamples), static_cast<QWidget *>(ui->cbBack),
                       static_cast<QWidget *>(ui->cbOnLatch)})
        w->setEnabled(link != nullptr);
    if (!link)
        ui->lbStatus->setText(QStringLiteral("Open a sweep file to show it"));
}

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
    auto *grid = new QwtPlotGrid;
    grid->setMajorPen(QColor(0xdd, 0xdd, 0xdd), 0, Qt::DotLine);
    grid->attach(plot);
    return plot;
}

BiasSweep::Settings SweepWindow::settings() const
{
    BiasSweep::Settings s;
    s.fromUa = ui->sbFrom->value();
    s.toUa = ui->sbTo->value();
    s.stepUa = ui->sbStep->value();
    s.settleMs = ui->sbSettle->value();
    s.samples = ui->sbSamples->value();
    s.back = ui->cbBack->isChecked();
    s.onLatch = static_cast<BiasSweep::LatchPolicy>(ui->cbOnLatch->currentData().toInt());
    s.limits = limitsUa;
    s.limitsSource = limitsSource;
    const ModuleRamp ramp = moduleRampSource ? moduleRampSource() : ModuleRamp();
    s.rampRateUaPerS = ramp.rateUaPerS;
    s.rampStepUa = ramp.stepUa;
    return s;
}

void SweepWindow::setSettings(const BiasSweep::Settings &s)
{
    ui->sbFrom->setValue(s.fromUa);
    ui->sbTo->setValue(s.toUa);
    ui->sbStep->setValue(s.stepUa);
    ui->sbSettle->setValue(s.settleMs);
    ui->sbSamples->setValue(s.samples);
    ui->cbBack->setChecked(s.back);
    ui->cbOnLatch->setCurrentIndex(ui->cbOnLatch->findData(int(s.onLatch)));
}

void SweepWindow::showStatus(const QString &text)
{
    ui->lbStatus->setText(text);
    emit statusMessage(QStringLiteral("Sweep of module %1: %2").arg(moduleAddress).arg(text));
}

QString SweepWindow::statusText() const
{
    return ui->lbStatus->text();
}

void SweepWindow::setRunning(bool running)
{
    ui->pbStart->setEnabled(!running && link);
    ui->pbStop->setEnabled(running);
    ui->pbOpen->setEnabled(!running);
    ui->pbSaveCsv->setEnabled(!running && !measured.isEmpty());
    emit runningChanged(running);
}

bool SweepWindow::start()
{
    if (sweep || !link)
        return false;
    const BiasSweep::Settings s = settings();
    measured.clear();
    replotAll();
    ui->progress->setValue(0);

    auto *running = new BiasSweep(*link, moduleAddress, LabClock::shared(), this);
    sweep = running;
    lastResult = BiasSweep::Result::Running;
    setRunning(true);
    const QDateTime startedUtc = QDateTime::currentDateTimeUtc();
    connect(running, &BiasSweep::rampingToStart, this, [this](double fromUa, double toUa) {
        showStatus(QStringLiteral("ramping %1 → %2").arg(RampPlan::uaText(fromUa), RampPlan::uaText(toUa)));
    });
    connect(running, &BiasSweep::pointMeasured, this, &SweepWindow::addPoint);
    connect(running, &BiasSweep::progress, this, [this](int done, int total) {
        ui->progress->setMaximum(total);
        ui->progress->setValue(done);
        ui->lbStatus->setText(QStringLiteral("point %1 of %2").arg(done).arg(total));
    });
    connect(running, &BiasSweep::latched, this, [this](const BiasSweep::Point &p) {
        ui->lbStatus->setText(QStringLiteral("the detector went normal at %1").arg(RampPlan::uaText(p.setUa)));
    });
    connect(running, &BiasSweep::returning, this, [this](double fromUa, double toUa) {
        ui->lbStatus->setText(QStringLiteral("ramping back %1 → %2").arg(RampPlan::uaText(fromUa), RampPlan::uaText(toUa)));
    });
    connect(running, &BiasSweep::resettingAtEnd, this, [this](double atUa) {
        ui->lbStatus->setText(QStringLiteral("the detector is normal at %1: resetting it").arg(RampPlan::uaText(atUa)));
    });
    connect(running, &MeasureProcedure::finished, this,
            [this, running, s, startedUtc] { sweepFinished(running, s, startedUtc); });
    running->start(s);
    return true;
}

void SweepWindow::sweepFinished(BiasSweep *running, const BiasSweep::Settings &s, const QDateTime &startedUtc)
{
    if (sweep == running)
        sweep = nullptr;
    // finished() is still being emitted by it.
    running->deleteLater();
    const BiasSweep::Result result = running->result();
    lastResult = result;
    parameterText = SweepFile::parameterText(s, link->unitText(), moduleAddress, startedUtc, running->startUa());
    QString text;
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
        text += QStringLiteral("; the bias is at %1").arg(RampPlan::uaText(running->finalUa()));
        if (!running->returnError().isEmpty())
            text += QStringLiteral(" (the way back failed: %1)").arg(running->returnError());
        const QString endState = running->endStateText();
        if (!endState.isEmpty())
            text += QStringLiteral("; the detector is %1").arg(endState);
    }
    showStatus(text);
    setRunning(false);
    emit sweepEnded();
}

void SweepWindow::stop()
{
    if (sweep)
        sweep->requestStop();
}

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

void SweepWindow::replotAll()
{
    QVector<QPointF> counts, voltage, countsLatched, voltageLatched;
    QVector<QwtIntervalSample> countsSd, voltageSd;
    for (const BiasSweep::Point &p : qAsConst(measured)) {
        const double mv = p.voltageV * millivoltsPerVolt;
        const double sdMv = p.voltageSdV * millivoltsPerVolt;
        counts.append(QPointF(p.setUa, p.counts));
        voltage.append(QPointF(p.setUa, mv));
        countsSd.append(QwtIntervalSample(p.setUa, p.counts - p.countsSd, p.counts + p.countsSd));
        voltageSd.append(QwtIntervalSample(p.setUa, mv - sdMv, mv + sdMv));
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
    countsPlot->replot();
    voltagePlot->replot();
}

bool SweepWindow::saveCsv(const QString &path, QString &error) const
{
    CsvWriter writer;
    // The save dialog has asked before an existing file is replaced.
    if (!writer.open(path, true, error))
        return false;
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

bool SweepWindow::open(const QString &path, QString &error)
{
    SweepFileReader::Contents contents;
    if (!SweepFileReader::read(path, contents, error))
        return false;
    measured = contents.points;
    parameterText = contents.parameterLines.join(QLatin1Char('\n'));
    replotAll();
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
    // The window goes now; the sweep's way back goes on without it.
    if (BiasSweep *running = std::exchange(sweep, nullptr)) {
        running->disconnect(this);
        if (QObject *keeper = parent()) {
            running->setParent(keeper);
            connect(running, &MeasureProcedure::finished, running, &QObject::deleteLater);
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
    const QString path = SaveFileDialog::ask(this, QStringLiteral("Save the sweep"),
                                             QStringLiteral("CSV files (*.csv)"), {QStringLiteral(".csv")});
    if (path.isEmpty())
        return;
    QString error;
    showStatus(saveCsv(path, error) ? QStringLiteral("saved to %1").arg(path) : error);
}

void SweepWindow::on_pbSaveImage_clicked()
{
    const QString path =
        SaveFileDialog::ask(this, QStringLiteral("Save the plots"),
                            QStringLiteral("PNG pictures (*.png);;SVG drawings (*.svg)"),
                            {QStringLiteral(".png"), QStringLiteral(".svg")});
    if (path.isEmpty())
        return;
    QString error;
    showStatus(saveImage(path, error) ? QStringLiteral("saved to %1").arg(path) : error);
}

void SweepWindow::on_pbOpen_clicked()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open a sweep"), QString(),
                                                      QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!open(path, error))
        showStatus(error);
}
