#ifndef BENCHSTATS_H
#define BENCHSTATS_H

#include <vector>

// Order statistics of a set of samples; the machines are shared and noisy,
// so figures are medians and upper percentiles, never means.
namespace benchStats {

// The value below which the fraction p (0 to 1) of the samples lie
// (nearest rank); 0 for no samples.
double percentile(std::vector<double> samples, double p);
double median(const std::vector<double> &samples);

} // namespace benchStats

#endif // BENCHSTATS_H
