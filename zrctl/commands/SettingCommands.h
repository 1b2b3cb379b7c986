#ifndef SETTINGCOMMANDS_H
#define SETTINGCOMMANDS_H

#include "drivers/ZR7SDM0V1Records.h"
#include "zrctl/ZrctlContext.h"
#include "zrctl/ZrctlOptions.h"

// Settings of a module: "set-current ADDR UA" (at once, or as a ramp with
// --step and --rate), "set-cmp ADDR LEVEL" and "switch ADDR NAME on|off".
namespace SettingCommands {

constexpr double minCmpLevel = ZR7SDM0V1_Param::minCmpReferenceLevel;
constexpr double maxCmpLevel = ZR7SDM0V1_Param::maxCmpReferenceLevel;

int setCurrent(const ZrctlOptions &options, ZrctlContext &context);
int setCmp(const ZrctlOptions &options, ZrctlContext &context);
int setSwitch(const ZrctlOptions &options, ZrctlContext &context);

// The names "switch" takes, for the help.
QStringList switchNames();

} // namespace SettingCommands

#endif // SETTINGCOMMANDS_H
