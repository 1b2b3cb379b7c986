#ifndef TRENDVIEW_H
#define TRENDVIEW_H

#include "measure/Poller.h"
#include "zrlab/TrendExport.h"

#include <QMap>
#include <QStringList>
#include <QWidget>

class HistoryRecorder;
class QTimer;
class QVBoxLayout;
class QwtPlot;
class TrendCurve;

namespace Ui {
class TrendView;
}

// Live trends of the chosen quantities, drawn from the history through
// min/max decimation: one stacked plot per unit, sharing the time axis.
class TrendView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int redrawMs = 1000;
    // Points further apart than this are not joined: the module did not
    // answer in between (the poller's staleness, at its usual interval).
    static constexpr int gapAfterMs = Poller::staleIntervals * Poller::defaultIntervalMs;
    // The windows offered; 0 is all the history holds.
    static const QVector<qint64> &windowsMs();

    explicit TrendView(HistoryRecorder &recorder, QWidget *parent = nullptr);
    ~TrendView() override;

    void setChosen(const QStringList &historyKeys);
    QStringList chosen() const;
    void setWindowMs(qint64 ms);
    qint64 windowMs() const;
    void setPaused(bool paused);
    bool isPaused() const;

    // Draws the chosen window ending now (or at the pause).
    void redraw();
    // The points drawn last, per quantity.
    QVector<TrendExport::Series> shown() const { return drawn; }
    int plotCount() const { return plots.size(); }

    bool exportCsv(const QString &path, QString &error) const;
    bool exportPicture(const QString &path, QString &error);

signals:
    void statusMessage(const QString &text);

private slots:
    void on_pbExportPng_clicked();
    void on_pbExportSvg_clicked();
    void on_pbExportCsv_clicked();

private:
    struct Plot
    {
        QwtPlot *plot = nullptr;
        QMap<QString, TrendCurve *> curves;
    };

    void quantityAdded(const QString &historyKey);
    void rebuildPlots();
    QString unitOf(const QString &historyKey) const;
    QString labelOf(const QString &historyKey) const;
    void exportTo(const QString &filter, const QString &suffix);

    Ui::TrendView *ui;
    HistoryRecorder &recorder;
    QTimer *timer;
    QVBoxLayout *plotLayout;
    QMap<QString, Plot> plots; // by unit
    QVector<TrendExport::Series> drawn;
    qint64 pausedAtMs = 0;
    bool rebuilding = false;
};

#endif // TRENDVIEW_H
