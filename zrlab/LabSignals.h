#ifndef LABSIGNALS_H
#define LABSIGNALS_H

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGHUP and SIGINT as a Qt signal from the event loop: the
// handler only writes the signal's number to a pipe, the loop reads it.
// One at a time in a process.
class LabSignals : public QObject
{
    Q_OBJECT
public:
    explicit LabSignals(QObject *parent = nullptr);
    ~LabSignals() override;

    static QString name(int signalNumber);

signals:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *notifier = nullptr;
};

#endif // LABSIGNALS_H
