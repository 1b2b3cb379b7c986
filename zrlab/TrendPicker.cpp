#include "TrendPicker.h"

#include <qwt_picker_machine.h>
#include <qwt_plot.h>
#include <qwt_text.h>

#include <QDateTime>

namespace {

constexpr int valueDigits = 5;

} // namespace

TrendPicker::TrendPicker(QWidget *canvas, const QString &unit)
    : QwtPlotPicker(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::CrossRubberBand, QwtPicker::AlwaysOn, canvas),
      unit(unit)
{
    setStateMachine(new QwtPickerTrackerMachine);
    setRubberBandPen(QPen(Qt::darkGray, 0, Qt::DotLine));
}

QString TrendPicker::readout(const QPointF &point, const QString &unit)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(point.x()));
    const QString value = QString::number(point.y(), 'g', valueDigits);
    return QStringLiteral("%1  %2%3").arg(time.toString(QStringLiteral("HH:mm:ss.z")), value,
                                         unit.isEmpty() ? QString() : QLatin1Char(' ') + unit);
}

QwtText TrendPicker::trackerTextF(const QPointF &point) const
{
    const QString text = readout(point, unit);
    emit const_cast<TrendPicker *>(this)->readoutChanged(text);
    QwtText tracker(text);
    tracker.setBackgroundBrush(QColor(255, 255, 255, 200));
    return tracker;
}
