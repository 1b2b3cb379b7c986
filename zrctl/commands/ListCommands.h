#ifndef LISTCOMMANDS_H
#define LISTCOMMANDS_H

#include "zrctl/ZrctlContext.h"
#include "zrctl/ZrctlOptions.h"

// What the unit carries: "list" (the module list) and "info ADDR" (one
// module's identity).
namespace ListCommands {

int list(const ZrctlOptions &options, ZrctlContext &context);
int info(const ZrctlOptions &options, ZrctlContext &context);

} // namespace ListCommands

#endif // LISTCOMMANDS_H
