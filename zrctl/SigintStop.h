#ifndef SIGINTSTOP_H
#define SIGINTSTOP_H

#include "zrctl/StopRequest.h"

#include <QObject>

class QSocketNotifier;

// Turns Ctrl-C into a stop request once a command has armed it. The signal
// handler only writes a byte into a pipe; the request itself is made from
// the event loop when the pipe becomes readable. After the first Ctrl-C the
// default action is back, so a second one ends the program at once.
class SigintStop : public QObject, public StopRequest
{
    Q_OBJECT
public:
    explicit SigintStop(QObject *parent = nullptr);
    ~SigintStop() override;

    void arm() override;
    bool isArmed() const { return armed; }

private:
    void pipeReadable();
    void restoreDefault();

    QSocketNotifier *notifier = nullptr;
    bool armed = false;
};

#endif // SIGINTSTOP_H
