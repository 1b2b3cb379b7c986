#ifndef ZRCTLCONTEXT_H
#define ZRCTLCONTEXT_H

#include "zrctl/StopRequest.h"

class QTextStream;

// Where a command writes and what may stop it.
struct ZrctlContext
{
    QTextStream &out; // results
    QTextStream &err; // messages, progress
    StopRequest &stop;
    // Progress bars only make sense on a terminal.
    bool errIsTerminal = false;
};

#endif // ZRCTLCONTEXT_H
