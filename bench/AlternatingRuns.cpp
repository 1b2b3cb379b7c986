/*
 * Times two callables in turn, one call of each per round, and adds the results to the Samples the
 * caller passes in.
 */
#include "AlternatingRuns.h"

#include "ProcessUsage.h"

#include <chrono>

namespace alternatingRuns {

namespace {

void timedCall(const std::function<bool()> &call, Samples &samples)
{
    using Clock = std::chrono::steady_clock;
    // The CPU readings lie outside the two clock readings, so their own cost stays out of the
    // wall-clock duration.
    const double cpuBefore = processUsage::cpuSeconds();
    const Clock::time_point start = Clock::now();
    const bool ok = call();
    const Clock::time_point end = Clock::now();
    samples.cpuSeconds += processUsage::cpuSeconds() - cpuBefore;
    // The CPU time of a failed call has been added by now; only its duration is dropped.
    if (ok)
        samples.us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    else
        ++samples.failures;
}

} // namespace

void run(int count, int warmUp, const std::function<bool()> &first, const std::function<bool()> &second,
         Samples &firstSamples, Samples &secondSamples)
{
    for (int i = 0; i < warmUp; ++i) {
        first();
        second();
    }
    // Room is added on top of samples from an earlier run, which stay. count must not be negative:
    // the cast would turn it into a huge size.
    firstSamples.us.reserve(firstSamples.us.size() + static_cast<std::size_t>(count));
    secondSamples.us.reserve(secondSamples.us.size() + static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        timedCall(first, firstSamples);
        timedCall(second, secondSamples);
    }
}

} // namespace alternatingRuns
