#ifndef BENCHSECTIONS_H
#define BENCHSECTIONS_H

#include "BenchOptions.h"
#include "BenchTable.h"

#include <QString>

// One section each: starts its own simulator, measures, adds its rows.
// False, with error set, when the section could not run at all.
bool runRoundTripBench(const BenchOptions &options, BenchTable &table, QString &error);
bool runSilentWaitBench(const BenchOptions &options, BenchTable &table, QString &error);
bool runPollingBench(const BenchOptions &options, BenchTable &table, QString &error);
bool runStartupBench(const BenchOptions &options, BenchTable &table, QString &error);
bool runTempTableBench(const BenchOptions &options, BenchTable &table, QString &error);
// The unit link's queues: the poll rate of healthy modules beside a silent one.
bool runPollRateBench(const BenchOptions &options, BenchTable &table, QString &error);
// The measurement layer: the poller's CPU, a sweep against the raw client, the history's memory.
bool runMeasureBench(const BenchOptions &options, BenchTable &table, QString &error);
// The workbench: its CPU while monitoring, a trend redraw, its memory with a day of history.
bool runLabBench(const BenchOptions &options, BenchTable &table, QString &error);

// The soak: polls without a table, printing heap figures. Returns the exit code.
int runSoak(const BenchOptions &options);

#endif // BENCHSECTIONS_H
