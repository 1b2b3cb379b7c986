#ifndef POLLCHILD_H
#define POLLCHILD_H

#include <QHostAddress>

// The main dialog polling its one SSPD page against the simulator at
// address for seconds, in this fresh process: prints the CPU time of each
// window of a few seconds and the polls answered. Returns the exit code.
int runPollChild(const QHostAddress &address, int seconds);

#endif // POLLCHILD_H
