#ifndef FAULTTIMING_H
#define FAULTTIMING_H

#include "app/MainDialog.h"
#include "drivers/AbstractDriver.h"

// Bounds shared by the fault scenarios.
namespace FaultTiming {

// The window may sit in one answer wait, never longer without handling events.
constexpr int gapMarginMs = 250;
constexpr int longestAllowedGapMs = AbstractDriver::answerTimeoutMs + gapMarginMs;
// Long enough for a poll to time out and the next one to go out.
constexpr int faultPhaseMs = AbstractDriver::answerTimeoutMs + 2 * MainDialog::pollIntervalMs;
// A reading the unit answers shows within this time, even when it was taken
// while the window sat in a wait that then timed out.
constexpr int freshWithinMs = 3 * AbstractDriver::answerTimeoutMs + MainDialog::pollIntervalMs;

} // namespace FaultTiming

#endif // FAULTTIMING_H
