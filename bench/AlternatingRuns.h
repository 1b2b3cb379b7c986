#ifndef ALTERNATINGRUNS_H
#define ALTERNATINGRUNS_H

#include <functional>
#include <vector>

// Two ways of doing the same exchange, timed call by call in turn so that
// whatever else the shared machine does meanwhile falls on both alike.
namespace alternatingRuns {

struct Samples
{
    std::vector<double> us; // one duration per successful call, in microseconds
    double cpuSeconds = 0;  // this process's CPU time over all timed calls
    int failures = 0;
};

// Calls each of first and second count times (a call that returns false
// counts as a failure and gives no sample), after warmUp untimed calls each.
void run(int count, int warmUp, const std::function<bool()> &first, const std::function<bool()> &second,
         Samples &firstSamples, Samples &secondSamples);

} // namespace alternatingRuns

#endif // ALTERNATINGRUNS_H
