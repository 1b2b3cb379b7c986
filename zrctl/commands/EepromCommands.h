#ifndef EEPROMCOMMANDS_H
#define EEPROMCOMMANDS_H

#include "zrctl/ZrctlContext.h"
#include "zrctl/ZrctlOptions.h"

// A module's EEPROM constants as named coefficient pairs: "eeprom-get ADDR"
// prints them, "eeprom-put ADDR FILE" writes a file of them into the module
// and reads them back to compare bit for bit.
namespace EepromCommands {

int get(const ZrctlOptions &options, ZrctlContext &context);
int put(const ZrctlOptions &options, ZrctlContext &context);

} // namespace EepromCommands

#endif // EEPROMCOMMANDS_H
