#ifndef SWEEPWINDOW_H
#define SWEEPWINDOW_H

#include "measure/BiasSweep.h"
#include "measure/MeasureClock.h"
#include "measure/RampPlan.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

class QwtPlot;
class QwtPlotCurve;
class QwtPlotIntervalCurve;
class UnitLink;

namespace Ui {
class SweepWindow;
}

// The bias sweep of one SSPD module: its settings, counts and voltage
// against bias plotted live with their standard deviations as error bars,
// normal (latched) points in red; saved as CSV, like zrctl sweep, or as a
// picture. Without a link it only shows a sweep file.
class SweepWindow : public QWidget
{
    Q_OBJECT
public:
    SweepWindow(UnitLink *link, quint8 address, const RampPlan::Limits &limits, QWidget *parent = nullptr);
    ~SweepWindow() override;

    quint8 address() const { return moduleAddress; }
    bool isRunning() const { return sweep != nullptr; }

    BiasSweep::Settings settings() const;
    void setSettings(const BiasSweep::Settings &settings);
    void setLimits(const RampPlan::Limits &limits) { limitsUa = limits; }

    // Runs the sweep in place (events go on); the result as the sweep gives it.
    BiasSweep::Result start();
    void stop();
    QVector<BiasSweep::Point> points() const { return measured; }
    QString statusText() const;

    bool saveCsv(const QString &path, QString &error) const;
    bool saveImage(const QString &path, QString &error);
    bool open(const QString &path, QString &error);

signals:
    void statusMessage(const QString &text);
    void runningChanged(bool running);

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_pbStart_clicked();
    void on_pbStop_clicked();
    void on_pbSaveCsv_clicked();
    void on_pbSaveImage_clicked();
    void on_pbOpen_clicked();

private:
    QwtPlot *makePlot(const QString &objectName, const QString &title);
    void addPoint(const BiasSweep::Point &point);
    void replotAll();
    void setRunning(bool running);
    void showStatus(const QString &text);

    Ui::SweepWindow *ui;
    QPointer<UnitLink> link;
    quint8 moduleAddress;
    RampPlan::Limits limitsUa;
    MeasureClock clock;
    BiasSweep *sweep = nullptr; // while one runs
    bool closeWhenDone = false;
    QVector<BiasSweep::Point> measured;
    // What the CSV's "#" lines say: of the sweep run here, or of the file opened.
    QString parameterText;

    QwtPlot *countsPlot;
    QwtPlot *voltagePlot;
    QwtPlotCurve *countsCurve;
    QwtPlotCurve *countsNormal;
    QwtPlotIntervalCurve *countsBars;
    QwtPlotCurve *voltageCurve;
    QwtPlotCurve *voltageNormal;
    QwtPlotIntervalCurve *voltageBars;
};

#endif // SWEEPWINDOW_H
