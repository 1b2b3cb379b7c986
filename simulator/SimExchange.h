#ifndef SIMEXCHANGE_H
#define SIMEXCHANGE_H

#include "SimWrite.h"

#include <vector>

// One request taken from a client's stream (a frame or a text line) and the
// writes that answer it; none when the unit stays silent.
struct SimExchange
{
    bool isFrame = false;
    std::vector<SimWrite> writes;
};

#endif // SIMEXCHANGE_H
