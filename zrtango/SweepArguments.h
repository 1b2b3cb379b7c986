#ifndef SWEEPARGUMENTS_H
#define SWEEPARGUMENTS_H

#include "measure/BiasSweep.h"

#include <QString>

// The argument of an SSPD device's Sweep command: the sweep's settings as
// "key=value" pairs, apart by spaces or commas, in any order:
//   from=0 to=19 step=0.5 settle=100 samples=5 interval=0 back=yes on_latch=reset return=0
// from and to are needed; what is left out keeps BiasSweep::Settings'
// default. Each key once.
namespace SweepArguments {

// Empty when text could be read into settings (whose other fields it leaves
// alone); otherwise why not. Whether the values can be swept is
// BiasSweep::check's to say.
QString parse(const QString &text, BiasSweep::Settings &settings);

// One line per key: what it is and its default.
QString help();

} // namespace SweepArguments

#endif // SWEEPARGUMENTS_H
