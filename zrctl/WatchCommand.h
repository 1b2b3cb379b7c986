#ifndef WATCHCOMMAND_H
#define WATCHCOMMAND_H

#include "zrctl/ZrctlContext.h"
#include "zrctl/ZrctlOptions.h"

// zrctl watch ADDR...: the modules' readings, polled, until Ctrl-C.
namespace WatchCommand {

int run(const ZrctlOptions &options, ZrctlContext &context);

} // namespace WatchCommand

#endif // WATCHCOMMAND_H
