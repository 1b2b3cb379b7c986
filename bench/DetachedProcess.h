#ifndef DETACHEDPROCESS_H
#define DETACHEDPROCESS_H

#include <QtGlobal>

// A program zrbench started detached (the simulator, zrtango): nobody
// reaps it here, so "running" must see through a zombie.
namespace detachedProcess {

bool running(qint64 pid);
// SIGTERM, and SIGKILL when it has not ended within timeoutMs; pid becomes 0.
void stop(qint64 &pid, int timeoutMs);

} // namespace detachedProcess

#endif // DETACHEDPROCESS_H
