#ifndef TRENDPICKER_H
#define TRENDPICKER_H

#include <qwt_plot_picker.h>

#include <QString>

class QwtPlotCanvas;

// The cursor readout of a trend plot: the time and the value under the
// pointer, in the plot's unit.
class TrendPicker : public QwtPlotPicker
{
    Q_OBJECT
public:
    TrendPicker(QWidget *canvas, const QString &unit);

    // "12:03:04.5  1.234 mV"
    static QString readout(const QPointF &point, const QString &unit);

signals:
    void readoutChanged(const QString &text);

protected:
    QwtText trackerTextF(const QPointF &point) const override;

private:
    QString unit;
};

#endif // TRENDPICKER_H
