#ifndef LABCHILDREN_H
#define LABCHILDREN_H

#include <QHostAddress>
#include <QString>

// The workbench's figures, each in a fresh process of its own. Each prints
// one line of "key=value" words and returns the exit code.

// Where a workbench child finds its modules: the simulated unit itself, or
// zrtango's devices over it (tangoHost set).
struct LabLink
{
    QHostAddress unit;
    QString tangoHost; // "127.0.0.1:PORT", a server without a database
    QString family;
    qint64 serverPid = 0; // zrtango's: its CPU over the same window
    bool viaTango() const { return !tangoHost.isEmpty(); }
};

// The workbench window monitoring every module of the unit, its trend
// shown, for seconds: CPU windows and samples taken (and zrtango's CPU
// meanwhile, given its pid).
int runLabPollChild(const LabLink &link, int seconds);

// The workbench window monitoring every module while the set current of
// one SSPD module is written straight to the simulator, changes times, at
// random phases of the poll: from each write to the paint of its card's
// current label with the new value.
int runLabLatencyChild(const LabLink &link, int changes);

// One trend of 8 traces (4 SSPD modules' voltage and counts) over an hour
// of samples at 2 Hz, drawn redraws times: the time of each.
int runLabTrendChild(int redraws);

// The workbench window monitoring the simulator at address, its history then
// filled with a day of samples at 2 Hz: the resident set before and after.
int runLabMemoryChild(const QHostAddress &address);

#endif // LABCHILDREN_H
