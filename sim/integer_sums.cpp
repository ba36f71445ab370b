#include "sim/integer_sums.h"

#include <algorithm>
#include <cmath>

#include "sim/cusum_step.h"

namespace pagebin {

namespace {

// Finer units would bring values near the bottom of the double range.
constexpr int MaxScaleBits = 60;

// Bounds on the magnitude of every value, in units, each with a factor of 2 to spare for the
// rounding of the bound's own computation: below 2^53 every value is a double; below 2^63 the
// integer updates cannot overflow and the 64-bit-significand intermediates are exact.
constexpr long double ExactBound = 0x1p52L;
constexpr long double RoundedOnceBound = 0x1p61L;

// Decision limits beyond any value a sum can reach are cut to this.
constexpr long double LimitCut = 0x1p62L;

// The smallest e in 0 .. MaxScaleBits with k * 2^e a whole number, or -1.
int scaleBitsOf(double k) {
    for (int e = 0; e <= MaxScaleBits; ++e) {
        const long double scaled = std::ldexp(static_cast<long double>(k), e);
        if (scaled == std::trunc(scaled)) return e;
    }
    return -1;
}

std::int64_t cutLimit(long double limit) { return static_cast<std::int64_t>(std::clamp(limit, -LimitCut, LimitCut)); }

SumArithmetic arithmeticFor(long double magnitude, int scaleBits) {
    const long double units = std::ldexp(magnitude, scaleBits);
    if (units < ExactBound) return SumArithmetic::Exact;
    if (units < RoundedOnceBound) return SumArithmetic::RoundedOnce;
    return SumArithmetic::LongDouble;
}

// At the start of an observation S+ lies in 0 .. max(h+, 0), since a larger value has stopped
// the run, and it cannot have risen by more than max(n - K+, 0) per observation before; the
// update adds successes - K+, from -K+ to n - K+.
long double upperMagnitude(long double n, long double k, long double h) {
    const long double peak = std::min(std::max(h, 0.0L), (MaxRunLength - 1) * std::max(n - k, 0.0L));
    return std::max({std::fabs(k), std::fabs(peak + n - k), n});
}

// The mirror image: S- lies in min(h-, 0) .. 0 and cannot have fallen by more than max(K-, 0)
// per observation.
long double lowerMagnitude(long double n, long double k, long double h) {
    const long double trough = std::max(std::min(h, 0.0L), -(MaxRunLength - 1) * std::max(k, 0.0L));
    return std::max({std::fabs(trough - k), std::fabs(n - k), n, std::fabs(k)});
}

}  // namespace

SumPlan planSums(const SimulationParameters& p) {
    SumPlan plan;
    const double values[] = {p.kPlus, p.hPlus, p.kMinus, p.hMinus};
    for (double value : values) {
        if (!std::isfinite(value)) return plan;
    }
    const int upperBits = scaleBitsOf(p.kPlus);
    const int lowerBits = scaleBitsOf(p.kMinus);
    if (upperBits < 0 || lowerBits < 0) return plan;
    const long double n = std::max(p.trials, 0);
    const SumArithmetic upper = arithmeticFor(upperMagnitude(n, p.kPlus, p.hPlus), upperBits);
    const SumArithmetic lower = arithmeticFor(lowerMagnitude(n, p.kMinus, p.hMinus), lowerBits);
    plan.arithmetic = std::max(upper, lower);
    if (plan.arithmetic == SumArithmetic::LongDouble) return plan;
    plan.upper = {upperBits, static_cast<std::int64_t>(std::ldexp(static_cast<long double>(p.kPlus), upperBits)),
                  cutLimit(std::floor(std::ldexp(static_cast<long double>(p.hPlus), upperBits)))};
    plan.lower = {lowerBits, static_cast<std::int64_t>(std::ldexp(static_cast<long double>(p.kMinus), lowerBits)),
                  cutLimit(std::ceil(std::ldexp(static_cast<long double>(p.hMinus), lowerBits)))};
    return plan;
}

}  // namespace pagebin
