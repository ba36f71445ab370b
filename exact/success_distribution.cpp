#include "exact/success_distribution.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pagebin::exact {

// The long double of x86 carries the intermediate results: 11 bits beyond double, and n * p is
// exact in it for every trial count and threshold.
static_assert(std::numeric_limits<long double>::digits == 64,
              "the binomial probabilities need the 64-bit-significand long double of x86");

namespace {

using Extended = long double;

constexpr Extended LogSqrtTwoPi = 0.918938533204672741780329736405617639861L;
constexpr Extended LogTwoPi = 1.837877066409345483560659472811235279722L;

// Beyond this count the Stirling series below is used; up to it n! is exact in long double.
constexpr std::int64_t SeriesFrom = 16;

// log(n!) - log(sqrt(2 pi n) (n / e)^n), the remainder of Stirling's formula, for n >= 1.
Extended stirlingRemainder(std::int64_t n) {
    const Extended x = static_cast<Extended>(n);
    if (n < SeriesFrom) {
        Extended factorial = 1;
        for (std::int64_t i = 2; i <= n; ++i) factorial *= static_cast<Extended>(i);
        return std::log(factorial) - (x + 0.5L) * std::log(x) + x - LogSqrtTwoPi;
    }
    // 1/(12n) - 1/(360n^3) + 1/(1260n^5) - 1/(1680n^7) + 1/(1188n^9); the first term left out,
    // 691/(360360n^11), is below 1.1e-16 from n = 16 on, and it enters the logarithm of a
    // probability as an absolute error.
    const Extended square = x * x;
    constexpr Extended S0 = 1.0L / 12, S1 = 1.0L / 360, S2 = 1.0L / 1260, S3 = 1.0L / 1680, S4 = 1.0L / 1188;
    return (S0 - (S1 - (S2 - (S3 - S4 / square) / square) / square) / square) / x;
}

// x log(x / m) + m - x, the deviance of x from the mean m, without the cancellation of the
// direct form when x is near m.
Extended deviance(Extended x, Extended m) {
    if (std::fabs(x - m) < 0.1L * (x + m)) {
        const Extended v = (x - m) / (x + m);
        const Extended vSquared = v * v;
        Extended sum = (x - m) * v;
        Extended term = 2 * x * v;
        for (int j = 1;; ++j) {
            term *= vSquared;
            const Extended next = sum + term / static_cast<Extended>(2 * j + 1);
            if (next == sum) return sum;
            sum = next;
        }
    }
    return x * std::log(x / m) + m - x;
}

struct Binomial {
    std::int64_t trials;
    Extended p;  // success probability, exact
    Extended q;  // failure probability, exact
};

double probabilityOf(std::int64_t x, const Binomial& b) {
    const std::int64_t n = b.trials;
    if (x == 0) return static_cast<double>(std::pow(b.q, static_cast<Extended>(n)));
    if (x == n) return static_cast<double>(std::pow(b.p, static_cast<Extended>(n)));
    const Extended successes = static_cast<Extended>(x);
    const Extended failures = static_cast<Extended>(n - x);
    const Extended count = static_cast<Extended>(n);
    const Extended logCore = stirlingRemainder(n) - stirlingRemainder(x) - stirlingRemainder(n - x) -
                             deviance(successes, count * b.p) - deviance(failures, count * b.q);
    const Extended logFactor = LogTwoPi + std::log(successes) + std::log1p(-successes / count);
    return static_cast<double>(std::exp(logCore - 0.5L * logFactor));
}

}  // namespace

double successProbability(std::uint32_t threshold) {
    return static_cast<double>(threshold) / static_cast<double>(RandomPeriod);
}

// The Stirling series leaves out less than 1.1e-16 (below 2^-52) of the logarithm; the terms of
// the logarithm are at most about 20 (n + 1) in magnitude (x log(x / m) with m >= n 2^-24), and
// each of the few long double operations on them is off by at most half a unit of 2^-64 of that;
// the exponential and the rounding to double add 2^-53 each.
double binomialRelativeError(std::int32_t trials) {
    const double n = trials < 1 ? 0.0 : static_cast<double>(trials);
    return 0x1p-52 + 0x1p-52 + 160.0 * (n + 1.0) * 0x1p-64;
}

SuccessDistribution binomialDistribution(std::int32_t trials, std::uint32_t threshold) {
    if (trials < 1 || threshold == 0) return {0, {1.0}};
    if (threshold >= RandomPeriod) return {trials, {1.0}};
    const Binomial b{trials, static_cast<Extended>(threshold) / RandomPeriod,
                     static_cast<Extended>(RandomPeriod - threshold) / RandomPeriod};
    // The mode; the probabilities fall off on both sides of it, so the positive ones are the
    // run around it up to the first underflow on either side.
    const std::int64_t mode =
        std::min<std::int64_t>(static_cast<std::int64_t>(std::floor((b.trials + 1) * b.p)), b.trials);
    std::vector<double> below;
    for (std::int64_t x = mode - 1; x >= 0; --x) {
        const double probability = probabilityOf(x, b);
        if (probability == 0.0) break;
        below.push_back(probability);
    }
    SuccessDistribution distribution;
    distribution.first = static_cast<std::int32_t>(mode - static_cast<std::int64_t>(below.size()));
    distribution.probabilities.assign(below.rbegin(), below.rend());
    for (std::int64_t x = mode; x <= b.trials; ++x) {
        const double probability = probabilityOf(x, b);
        if (probability == 0.0) break;
        distribution.probabilities.push_back(probability);
    }
    return distribution;
}

}  // namespace pagebin::exact
