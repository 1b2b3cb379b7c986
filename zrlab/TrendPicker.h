#ifndef TRENDPICKER_H
#define TRENDPICKER_H

#include <qwt_plot_picker.h>

#include <QColor>
#include <QString>
#include <QVector>

#include <optional>

// The cursor of a trend plot: a line at the pointer's time, and the time it
// points at. The plots read every curve's value at that time (readout()),
// not the value under the pointer, which is only where the pointer is.
class TrendPicker : public QwtPlotPicker
{
    Q_OBJECT
public:
    struct Value
    {
        QString label; // "m3 voltage"
        QString key;   // "voltage_mV", for its precision and unit
        QColor colour; // its curve's
        // None when the curve has no point near that time.
        std::optional<double> value;
    };

    explicit TrendPicker(QWidget *canvas);

    // "12:03:04.5   ■ m3 voltage 1.234 mV   ■ m3 counts 120   ■ m12 temperature —",
    // as rich text with each square in its curve's colour.
    static QString readout(qint64 timeMs, const QVector<Value> &values);

signals:
    // The pointer is at this time (ms since the epoch).
    void pointedAt(qint64 timeMs);

protected:
    QwtText trackerTextF(const QPointF &point) const override;
};

#endif // TRENDPICKER_H
