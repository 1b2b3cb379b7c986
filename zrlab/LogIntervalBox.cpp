#include "LogIntervalBox.h"

#include "zrlab/LabLogger.h"

namespace {

constexpr int msPerSecond = 1000;
constexpr int secondsPerMinute = 60;

} // namespace

LogIntervalBox::LogIntervalBox(QWidget *parent) : QComboBox(parent)
{
    setObjectName(QStringLiteral("cbLogInterval"));
    setToolTip(QStringLiteral("How often the log writes a row: every polling round, or less often"));
    for (const int ms : LabLogger::intervalsMs())
        addItem(text(ms), ms);
}

int LogIntervalBox::intervalMs() const
{
    return currentData().toInt();
}

void LogIntervalBox::setIntervalMs(int ms)
{
    const int index = findData(ms);
    if (index >= 0)
        setCurrentIndex(index);
}

QString LogIntervalBox::text(int ms)
{
    if (ms >= secondsPerMinute * msPerSecond && ms % (secondsPerMinute * msPerSecond) == 0)
        return QStringLiteral("%1 min").arg(ms / (secondsPerMinute * msPerSecond));
    return QStringLiteral("%1 s").arg(QString::number(double(ms) / msPerSecond, 'g', 3));
}
