#ifndef TRENDVIEW_H
#define TRENDVIEW_H

#include "measure/Poller.h"
#include "zrlab/TrendColours.h"
#include "zrlab/TrendExport.h"

#include <QMap>
#include <QSet>
#include <QSize>
#include <QStringList>
#include <QWidget>

#include <optional>

class HistoryRecorder;
class QTimer;
class QVBoxLayout;
class QwtPlot;
class TrendCurve;
class TrendPicker;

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
    // Points further apart than HistoryRecorder::gapAfterMs() are not
    // joined: the module did not answer in between.
    // The windows offered; 0 is all the history holds.
    static const QVector<qint64> &windowsMs();

    explicit TrendView(HistoryRecorder &recorder, QWidget *parent = nullptr);
    ~TrendView() override;

    void setChosen(const QStringList &historyKeys);
    QStringList chosen() const;
    // What the user ticked, with every quantity offered then, so that a
    // choice kept from an earlier run applies to quantities as they come
    // and one seen for the first time starts as the default has it.
    struct Choice
    {
        QStringList chosen;
        QStringList offered;
    };
    Choice choice() const;
    void setChoice(const Choice &choice);
    void setWindowMs(qint64 ms);
    qint64 windowMs() const;
    void setPaused(bool paused);
    bool isPaused() const;
    // Paused on the window that ends at this time.
    void pauseAt(qint64 endMs);

    // Draws the chosen window ending now (or at the pause).
    void redraw();
    // The points drawn last, per quantity.
    QVector<TrendExport::Series> shown() const;
    int plotCount() const { return plots.size(); }

    bool exportCsv(const QString &path, QString &error) const;
    bool exportPicture(const QString &path, QString &error);
    // The plots as a PNG picture of these pixels at this resolution, laid
    // out and labelled for it.
    bool exportPng(const QString &path, const QSize &pixels, int dpi, QString &error);
    // The plots stacked on the screen, top to bottom.
    QList<QwtPlot *> plotsShown() const;
    // The colour of the quantity's curve, the same all session.
    QColor colourOf(const QString &historyKey) { return colours.of(historyKey); }
    // "trend-m3-m12-20261220-2105.png"
    QString proposedFileName(const QString &suffix) const;
    // The cursor readout for the pointer at this time: every curve's value
    // there, as rich text.
    QString readoutAt(qint64 timeMs) const;

signals:
    void statusMessage(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_pbExportPng_clicked();
    void on_pbExportSvg_clicked();
    void on_pbExportCsv_clicked();

private:
    struct Plot
    {
        QwtPlot *plot = nullptr;
        QMap<QString, TrendCurve *> curves;
        TrendPicker *picker = nullptr;
        // Points further apart than this are not joined (as drawn last).
        double gapMs = 0.0;
    };

    void quantityAdded(const QString &historyKey);
    void rebuildPlots();
    QString unitOf(const QString &historyKey) const;
    QString labelOf(const QString &historyKey) const;
    void exportTo(const QString &filter, const QString &suffix);
    void rememberChoice();
    void refit();
    void alignValueAxes();
    std::optional<double> valueAt(const QString &historyKey, qint64 timeMs, double gapMs) const;

    Ui::TrendView *ui;
    HistoryRecorder &recorder;
    QTimer *timer;
    QVBoxLayout *plotLayout;
    QMap<QString, Plot> plots; // by unit
    // What was drawn last, to decimate again for an export: the curves
    // keep the points once, and a day of 28 traces is a megabyte a copy.
    struct Drawn
    {
        QString historyKey;
        qint64 startMs = 0;
        qint64 endMs = 0;
        int columns = 1;
    };
    QVector<Drawn> drawn;
    qint64 pausedAtMs = 0;
    bool rebuilding = false;
    bool refitPending = false;
    TrendColours colours;
    // The choice kept, over the quantities offered now and those to come.
    QSet<QString> keptChosen;
    QSet<QString> keptOffered;
};

#endif // TRENDVIEW_H
