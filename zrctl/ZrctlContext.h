#ifndef ZRCTLCONTEXT_H
#define ZRCTLCONTEXT_H

#include "zrctl/StopRequest.h"

class MeasureClock;
class QTextStream;

// Where a command writes and what may stop it.
struct ZrctlContext
{
    QTextStream &out; // results
    QTextStream &err; // messages, progress
    StopRequest &stop;
    // Progress bars only make sense on a terminal.
    bool errIsTerminal = false;
    // Lines rewritten in place only make sense there.
    bool outIsTerminal = false;
    // What ramps and sweeps keep their pace by; null for the wall clock.
    MeasureClock *clock = nullptr;
};

#endif // ZRCTLCONTEXT_H
