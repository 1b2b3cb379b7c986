#ifndef SIMWRITE_H
#define SIMWRITE_H

#include <QByteArray>

// One write to a client's socket, and how long the unit waits before it:
// the first write of an answer counts from the moment its request was
// complete, every further one from the write before it.
struct SimWrite
{
    QByteArray bytes;
    int delayMs = 0;
};

#endif // SIMWRITE_H
