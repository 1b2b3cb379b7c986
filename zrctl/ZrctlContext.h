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
    // Lines rewritten in place only make sense there.
    bool outIsTerminal = false;
};

#endif // ZRCTLCONTEXT_H
