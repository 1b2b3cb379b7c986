/*
 * Picks order statistics from a copy, as the selection reorders its input.
 */
#include "BenchStats.h"

#include <algorithm>
#include <cmath>

namespace benchStats {

double percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return 0.0;
    const double clamped = std::min(1.0, std::max(0.0, p));
    const auto last = samples.size() - 1;
    // Ten samples at 0.9 give 8.1, so index 8, the ninth smallest. Four samples at 0.5 give 1.5,
    // rounded up to index 2: an even count yields the upper middle value, not an average.
    const auto rank = static_cast<std::size_t>(std::lround(clamped * static_cast<double>(last)));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(rank), samples.end());
    return samples[rank];
}

double median(const std::vector<double> &samples)
{
    return percentile(samples, 0.5);
}

} // namespace benchStats
