#ifndef SWEEPWINDOW_H
#define SWEEPWINDOW_H

#include "measure/BiasSweep.h"
#include "measure/RampPlan.h"

#include <QDateTime>

#include <functional>
#include <utility>
#include <QWidget>

class QwtPlot;
class QwtPlotCurve;
class QListWidgetItem;
class QwtPlotIntervalCurve;
class LabSource;
class LabSweep;

namespace Ui {
class SweepWindow;
}

// The bias sweep of one SSPD module: its settings, counts and voltage
// against bias plotted live with their standard deviations as error bars,
// normal (latched) points in red; saved as CSV, like zrctl sweep, or as a
// picture. Without a source it only shows a sweep file.
//
// The sweep runs on the source's replies: start() returns at once, the plots
// and the progress bar follow its signals, sweepEnded() tells the end.
// Closed while a sweep runs, the window goes at once and the sweep, stopped,
// still ramps the bias back: it is handed to the window's parent, which
// deletes it once it has ended (or when the parent goes first).
class SweepWindow : public QWidget
{
    Q_OBJECT
public:
    SweepWindow(LabSource *source, quint8 address, const RampPlan::Limits &limits, QWidget *parent = nullptr);
    ~SweepWindow() override;

    quint8 address() const { return moduleAddress; }
    // The module's unique identifier and firmware: the window's settings are
    // kept under the identifier, and a new one (another module in the slot)
    // brings that module's settings, or the defaults.
    void setModuleIdentity(const QString &udidHex, const QString &firmware);
    QString moduleId() const { return udid; }
    bool isRunning() const { return sweep != nullptr; }

    BiasSweep::Settings settings() const;
    void setSettings(const BiasSweep::Settings &settings);
    void setLimits(const RampPlan::Limits &limits) { limitsUa = limits; }
    // The module's own ramp for the ramps to the start and back, and its
    // limits as they are when each set point is written (the card's): a
    // sweep follows the card's edits while it runs.
    struct ModuleRamp
    {
        double rateUaPerS = BiasSweep::defaultRampRateUaPerS;
        double stepUa = RampPlan::defaultStepUa;
    };
    // Asked when a sweep starts.
    void setModuleRampSource(std::function<ModuleRamp()> source) { moduleRampSource = std::move(source); }
    void setLimitsSource(RampPlan::LimitsSource source) { limitsSource = std::move(source); }

    // Starts the sweep with the settings shown; false when there is no source,
    // one runs already or the module is stale. A refusal ends it with Result::Refused.
    bool start();
    // Ends the sweep after the point being measured; the bias goes back.
    void stop();
    // Ends the sweep now, where it is: nothing more is written, no way back.
    void dropSweep();
    // How the last sweep ended; Running while one runs or before the first.
    BiasSweep::Result result() const { return lastResult; }
    QVector<BiasSweep::Point> points() const { return measured; }
    QString statusText() const;

    bool saveCsv(const QString &path, QString &error) const;
    bool saveImage(const QString &path, QString &error);
    // Shows the file's sweep with the settings it was made with.
    bool open(const QString &path, QString &error);

    // Other sweeps' files drawn over this one, each labelled by its module
    // and time.
    bool addOverlay(const QString &path, QString &error);
    void removeOverlay(int index);
    void clearOverlays();
    QStringList overlayLabels() const;

    // "sspd3-20261220-2105.csv": the module and the time of the sweep shown.
    QString proposedFileName(const QString &suffix) const;

signals:
    void statusMessage(const QString &text);
    void runningChanged(bool running);
    // The sweep ended; result() tells how.
    void sweepEnded();

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_pbStart_clicked();
    void on_pbStop_clicked();
    void on_pbSaveCsv_clicked();
    void on_pbSaveImage_clicked();
    void on_pbOpen_clicked();
    void on_pbOverlay_clicked();
    void on_pbRemoveOverlay_clicked();
    void on_pbClearOverlays_clicked();

private:
    QwtPlot *makePlot(const QString &objectName, const QString &title);
    void addPoint(const BiasSweep::Point &point);
    void replotAll();
    void setRunning(bool running);
    // Start on while the module answers; off, with the reason in the status, while it does not.
    void showStartable();
    QString silentText() const;
    // The form's first words ("Set the sweep and press Start").
    QString readyText;
    bool mayStart() const;
    void sweepFinished(LabSweep *running, const BiasSweep::Settings &settings, const QDateTime &startedUtc);
    void showStatus(const QString &text);
    void keepSettings() const;
    void showSettingsOfModule();
    void showOverlayButtons();
    void showTitleOfSweep();
    static QString labelOf(const QString &moduleId, int moduleNumber, const QDateTime &startUtc);

    struct Overlay
    {
        QString label;
        QwtPlotCurve *counts = nullptr;
        QwtPlotCurve *voltage = nullptr;
    };

    Ui::SweepWindow *ui;
    LabSource *source;
    quint8 moduleAddress;
    RampPlan::Limits limitsUa;
    std::function<ModuleRamp()> moduleRampSource;
    RampPlan::LimitsSource limitsSource;
    LabSweep *sweep = nullptr; // while one runs; a child of the window
    BiasSweep::Result lastResult = BiasSweep::Result::Running;
    QVector<BiasSweep::Point> measured;
    // What the CSV's "#" lines say: of the sweep run here, or of the file opened.
    QString parameterText;
    QString udid;
    QString firmwareText;
    // The form's settings as it comes, for a module with none kept.
    BiasSweep::Settings formDefaults;
    // Another module came in the slot while a sweep ran.
    bool settingsOfAnother = false;
    // Whose and when the sweep shown is, for its label and file names.
    QString shownId;
    int shownNumber = -1;
    QDateTime shownStartUtc;
    QVector<Overlay> overlays;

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
