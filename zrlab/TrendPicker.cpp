/*
 * Turns pointer moves over a plot canvas into whole-millisecond times sent out through
 * pointedAt(), labels the pointer with that time, and formats values its caller has looked up into
 * one rich-text line.
 */
#include "TrendPicker.h"

#include "zrlab/LabQuantities.h"

#include <qwt_picker_machine.h>
#include <qwt_plot.h>
#include <qwt_text.h>

#include <QDateTime>

#include <cmath>

namespace {

const QString timeFormat = QStringLiteral("HH:mm:ss.z");
// Rich text collapses plain spaces, so the non-breaking ones hold the gap.
const QString between = QStringLiteral("&nbsp;&nbsp; ");

} // namespace

TrendPicker::TrendPicker(QWidget *canvas)
    : QwtPlotPicker(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::VLineRubberBand, QwtPicker::AlwaysOn, canvas)
{
    setStateMachine(new QwtPickerTrackerMachine);
    setRubberBandPen(QPen(Qt::darkGray, 0, Qt::DotLine));
    // The tracker's machine reports every move of the pointer as a move of its selection.
    connect(this, QOverload<const QPointF &>::of(&QwtPlotPicker::moved), this,
            [this](const QPointF &point) { emit pointedAt(std::llround(point.x())); });
    // The first point after the pointer enters arrives as appended, not moved; without this the
    // readout would wait for a second move.
    connect(this, QOverload<const QPointF &>::of(&QwtPlotPicker::appended), this,
            [this](const QPointF &point) { emit pointedAt(std::llround(point.x())); });
}

QString TrendPicker::readout(qint64 timeMs, const QVector<Value> &values)
{
    QStringList parts{QDateTime::fromMSecsSinceEpoch(timeMs).toString(timeFormat)};
    for (const Value &v : values) {
        // Tests presence, not size: a value of 0.0 is still shown.
        const QString value = v.value ? LabQuantities::shown(v.key, *v.value) : QStringLiteral("—");
        // Label and value are escaped before they enter the markup, so an ampersand in them stays
        // text.
        parts << QStringLiteral("<span style=\"color:%1\">■</span> %2")
                     .arg(v.colour.name(), QStringLiteral("%1 %2").arg(v.label, value).toHtmlEscaped());
    }
    return QStringLiteral("<qt>%1</qt>").arg(parts.join(between));
}

QwtText TrendPicker::trackerTextF(const QPointF &point) const
{
    // Beside the pointer only the time: the values are read out below the plots.
    QwtText tracker(QDateTime::fromMSecsSinceEpoch(std::llround(point.x())).toString(timeFormat));
    tracker.setBackgroundBrush(QColor(255, 255, 255, 200));
    return tracker;
}
