#ifndef EVENTTIMINGAPPLICATION_H
#define EVENTTIMINGAPPLICATION_H

#include <QApplication>

// The widget application of the child processes, with a clock on event
// delivery: how much of a span went into layout passes and into painting.
// Only the outermost delivery counts, so nested events are not counted twice.
class EventTimingApplication : public QApplication
{
    Q_OBJECT
public:
    EventTimingApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    void startTiming();
    void stopTiming();
    qint64 layoutNs() const { return layoutTotal; }
    qint64 paintNs() const { return paintTotal; }

private:
    bool timing = false;
    int depth = 0;
    qint64 layoutTotal = 0;
    qint64 paintTotal = 0;
};

#endif // EVENTTIMINGAPPLICATION_H
