#ifndef STARTUPCHILD_H
#define STARTUPCHILD_H

#include <QHostAddress>

// One start-up of the main dialog against the simulator at address, in this
// fresh process: prints the time from the end of the module list query to
// the first page painted with its reading, initialize()'s own time, and the
// resident memory before and after. Returns the exit code.
int runStartupChild(const QHostAddress &address, int expectedModules);

#endif // STARTUPCHILD_H
