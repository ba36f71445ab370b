#include "sim/integer_sums.h"

#include <algorithm>
#include <cmath>
#include <optional>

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

// The double forms. In a study within RoundedOnceBound the 64-bit-significand intermediates
// are exact (above), so the update to be matched is the exact x - K + S rounded once to double,
// for x successes of 0 .. n and S a double value of the sum. Two orders of the additions give
// exactly that:
//
// Difference first, offset -K and constant 0, when every x - K is a double: all are multiples
// of 2^-scaleBits, and those below 2^53 units in magnitude are doubles, so it suffices that |K|
// and |n - K| are. Then x + (-K) is exact, S + (x - K) is the one rounding, and adding 0
// changes no value. (A K of the upper sum near n, where its failures could be taken first as
// below, already has this form.)
//
// Successes first, for the lower sum (S <= 0), offset 0 and constant -K, when K <= 1/2 and
// |S| < 2^52. If x <= 2|S|, S + x is exact: from |S| / 2 to 2|S| by Sterbenz's lemma, and below
// |S| / 2 since x is then a whole number of ulp(S) <= 1 and |S + x| <= |S|; so (S + x) - K is
// the one rounding. If x > 2|S|, then x >= 1 and S + x > x / 2 >= 1/2 >= K: the exact update is
// above 0 and is held at 0, while rounding is monotonic and K a double, so the computed S + x
// is at least K, the computed update at least 0, and it is held at 0 too.
//
// The comparisons with h+ and h- are then those of the same doubles.
constexpr long double DoubleFormBound = 0x1p52L;

// |value| < 2^53 units of 2^-scaleBits: a double.
bool isDoubleInUnits(long double value, int scaleBits) { return std::ldexp(std::fabs(value), scaleBits) < 0x1p53L; }

std::optional<DoubleSum> differenceFirst(long double n, double k, int scaleBits) {
    if (!isDoubleInUnits(k, scaleBits) || !isDoubleInUnits(n - k, scaleBits)) return std::nullopt;
    return DoubleSum{-k, 0.0};
}

std::optional<DoubleSum> lowerDoubleForm(long double n, double k, int scaleBits, long double magnitude) {
    if (const auto form = differenceFirst(n, k, scaleBits)) return form;
    if (magnitude < DoubleFormBound && k <= 0.5) return DoubleSum{0.0, -k};
    return std::nullopt;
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
    const long double upperBound = upperMagnitude(n, p.kPlus, p.hPlus);
    const long double lowerBound = lowerMagnitude(n, p.kMinus, p.hMinus);
    plan.arithmetic = std::max(arithmeticFor(upperBound, upperBits), arithmeticFor(lowerBound, lowerBits));
    if (plan.arithmetic == SumArithmetic::LongDouble) return plan;
    plan.upper = {upperBits, static_cast<std::int64_t>(std::ldexp(static_cast<long double>(p.kPlus), upperBits)),
                  cutLimit(std::floor(std::ldexp(static_cast<long double>(p.hPlus), upperBits)))};
    plan.lower = {lowerBits, static_cast<std::int64_t>(std::ldexp(static_cast<long double>(p.kMinus), lowerBits)),
                  cutLimit(std::ceil(std::ldexp(static_cast<long double>(p.hMinus), lowerBits)))};
    if (plan.arithmetic == SumArithmetic::RoundedOnce) {
        const auto upper = differenceFirst(n, p.kPlus, upperBits);
        const auto lower = lowerDoubleForm(n, p.kMinus, lowerBits, lowerBound);
        if (upper && lower) {
            plan.arithmetic = SumArithmetic::Doubles;
            plan.upperDouble = *upper;
            plan.lowerDouble = *lower;
        }
    }
    return plan;
}

}  // namespace pagebin
