#ifndef MEASURECHILDREN_H
#define MEASURECHILDREN_H

#include <QHostAddress>

class UnitLink;

// The measurement layer's figures that want a fresh process of their own.
// Each prints one line of "key=value" words and returns the exit code.

// Opens the link and runs the event loop until it is connected or has
// failed; for zrbench's top level, where nothing else can re-enter.
bool openLink(UnitLink &link);

// UnitLink and Poller reading every module of the simulator at address at
// the poller's default rate, for seconds: CPU windows and samples taken.
int runMeasurePollChild(const QHostAddress &address, int seconds);

// A History filled with a day of samples at 2 Hz for the quantities of the
// monitored SSPD modules: its own count of bytes beside the growth of the
// heap and of the resident set.
int runHistoryChild();

#endif // MEASURECHILDREN_H
