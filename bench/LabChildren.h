#ifndef LABCHILDREN_H
#define LABCHILDREN_H

#include <QHostAddress>

// The workbench's figures, each in a fresh process of its own. Each prints
// one line of "key=value" words and returns the exit code.

// The workbench window monitoring every module of the simulator at address,
// its trend shown, for seconds: CPU windows and samples taken.
int runLabPollChild(const QHostAddress &address, int seconds);

// One trend of 8 traces (4 SSPD modules' voltage and counts) over an hour
// of samples at 2 Hz, drawn redraws times: the time of each.
int runLabTrendChild(int redraws);

// The workbench window monitoring the simulator at address, its history then
// filled with a day of samples at 2 Hz: the resident set before and after.
int runLabMemoryChild(const QHostAddress &address);

#endif // LABCHILDREN_H
