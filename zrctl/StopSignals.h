#ifndef STOPSIGNALS_H
#define STOPSIGNALS_H

#include "zrctl/StopRequest.h"

#include <QObject>

class QSocketNotifier;

// Turns Ctrl-C (SIGINT), SIGTERM and SIGHUP (a closed terminal, a lost SSH
// session) into stop requests once a command has armed it, so that every
// way of ending a ramp or a sweep brings the bias back first. The handler
// only writes the signal's number into a socket pair; the request itself is
// made from the event loop when the socket becomes readable.
//
// After the first signal the defaults are back, so a second one ends the
// program at once, unless the command takes repeats (a sweep on its way
// back): then every further signal is a repeat request.
class StopSignals : public QObject, public StopRequest
{
    Q_OBJECT
public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    void arm() override;
    bool isArmed() const { return armed; }

private:
    void socketReadable();
    void restoreDefaults();

    QSocketNotifier *notifier = nullptr;
    bool armed = false;
};

#endif // STOPSIGNALS_H
