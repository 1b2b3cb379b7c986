#ifndef TABLECOMMANDS_H
#define TABLECOMMANDS_H

#include "zrctl/ZrctlContext.h"
#include "zrctl/ZrctlOptions.h"

// The temperature module's 100-entry table: "table-get ADDR FILE" saves it
// as CSV, "table-put ADDR FILE" writes a CSV file into the module and reads
// it back to compare.
namespace TableCommands {

int get(const ZrctlOptions &options, ZrctlContext &context);
int put(const ZrctlOptions &options, ZrctlContext &context);

} // namespace TableCommands

#endif // TABLECOMMANDS_H
