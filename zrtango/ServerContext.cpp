/*
 * Holds the one ServerContext that the whole server process shares.
 */
#include "ServerContext.h"

ServerContext &ServerContext::current()
{
    // Built on the first call and never replaced, so what main sets through the reference is what
    // later callers read.
    static ServerContext context;
    return context;
}
