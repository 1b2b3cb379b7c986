#ifndef READCOMMAND_H
#define READCOMMAND_H

#include "zrctl/ZrctlContext.h"
#include "zrctl/ZrctlOptions.h"

// "read ADDR": one data record of a module, as text or as one JSON object.
namespace ReadCommand {

int run(const ZrctlOptions &options, ZrctlContext &context);

} // namespace ReadCommand

#endif // READCOMMAND_H
