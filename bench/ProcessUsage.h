#ifndef PROCESSUSAGE_H
#define PROCESSUSAGE_H

#include <QtGlobal>

// What this process costs the machine, read from the kernel and the allocator.
namespace processUsage {

// User plus system time of the whole process (all threads), in seconds.
double cpuSeconds();
// The same of another process of the machine (a server beside the one
// measured), at the kernel's tick resolution; -1 when it cannot be read.
double cpuSecondsOf(qint64 pid);
// VmRSS from /proc/self/status, in KiB; -1 when it cannot be read.
qint64 residentKiB();
// Milliseconds since the process started (10 ms resolution): the time base
// that valgrind's massif uses with --time-unit=ms.
double ageMs();
// Bytes that the C allocator has handed out and not yet got back.
qint64 heapInUseBytes();

} // namespace processUsage

#endif // PROCESSUSAGE_H
