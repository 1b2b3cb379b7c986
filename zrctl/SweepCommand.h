#ifndef SWEEPCOMMAND_H
#define SWEEPCOMMAND_H

#include "zrctl/ZrctlContext.h"
#include "zrctl/ZrctlOptions.h"

// zrctl sweep ADDR FROM TO --step UA: a bias sweep of an SSPD driver module,
// one CSV row per point.
namespace SweepCommand {

int run(const ZrctlOptions &options, ZrctlContext &context);

} // namespace SweepCommand

#endif // SWEEPCOMMAND_H
