#ifndef RESPONSIVENESSPROBE_H
#define RESPONSIVENESSPROBE_H

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <functional>

// Ticks every 20 ms on the GUI thread while a scenario runs and keeps the
// longest gap between two ticks: a window that stops processing events
// shows up as a long gap. Each tick may also look at the window (onTick).
class ResponsivenessProbe : public QObject
{
public:
    static constexpr int tickMs = 20;

    explicit ResponsivenessProbe(std::function<void()> onTick = {}) : look(std::move(onTick))
    {
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, this, [this] { tick(); });
        ticker.start(tickMs);
        clock.start();
        lastTickMs = 0;
    }

    qint64 longestGapMs() const { return std::max(longestGap, clock.elapsed() - lastTickMs); }

private:
    void tick()
    {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTickMs);
        lastTickMs = now;
        if (look)
            look();
    }

    std::function<void()> look;
    QTimer ticker;
    QElapsedTimer clock;
    qint64 lastTickMs = 0;
    qint64 longestGap = 0;
};

#endif // RESPONSIVENESSPROBE_H
