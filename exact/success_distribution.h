// The distribution of one observation as the simulation draws it: the binomial probabilities of
// the number of successes, each trial succeeding with probability successThreshold(theta) / 2^24
// (random/uniform.h), accurate also for large numbers of trials.
#pragma once

#include <cstdint>
#include <vector>

#include "random/uniform.h"

namespace pagebin::exact {

// The success probability of one trial, threshold / 2^24 (exact in double).
double successProbability(std::uint32_t threshold);

// P(x successes) for x = first .. first + probabilities.size() - 1, every one of them positive;
// every other x has a probability that underflows to 0 in double.
struct SuccessDistribution {
    std::int32_t first = 0;
    std::vector<double> probabilities;
};

// The number of successes among `trials` trials (none at all when trials < 1), each succeeding
// with probability threshold / 2^24. Each probability is computed on its own in the saddle-point
// form (Stirling-series remainders and the deviance term), so that it keeps close to full
// relative precision for any number of trials, without factorials and without a recurrence
// that accumulates error.
SuccessDistribution binomialDistribution(std::int32_t trials, std::uint32_t threshold);

// A bound on the relative error of every probability of binomialDistribution(trials, ...).
double binomialRelativeError(std::int32_t trials);

}  // namespace pagebin::exact
