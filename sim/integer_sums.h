// The CUSUM sums in 64-bit integers. When K is a whole number of units 2^-scaleBits, every
// value a sum can take in a study is a whole number of the same unit: successes and K are, and
// rounding such a value to 53 or 64 significant bits gives one again. Held as that integer, an
// update (successes - K) + S is one integer addition, exact while the study's values stay far
// enough from 2^63, and the 64-bit-significand intermediates of the long double code are exact
// too while they stay below 2^64 units. What is left of that code is then the final rounding to
// double: none at all while every value stays below 2^53 units (Exact), one rounding of the
// integer to 53 significant bits otherwise (RoundedOnce). Where the bounds of a study do not
// allow either, its sums stay in long double.
//
// Within the same bounds an update is the exact (successes - K) + S rounded once to double, and
// where K is not a whole number of units 2^-52 or so (a decimal K) that one rounding is often
// two plain double additions, in one of the orders of DoubleSum below; such a study (Doubles)
// keeps its sums as doubles, with no conversion between integers and doubles per observation,
// and its integer sums are planned as for RoundedOnce.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "sim/simulation_parameters.h"

namespace pagebin {

enum class SumArithmetic { Exact, Doubles, RoundedOnce, LongDouble };

// One sum in units of 2^-scaleBits; `limit` is the decision limit as an integer: the upper sum
// alarms when it exceeds it, the lower sum when it falls below it.
struct IntegerSum {
    int scaleBits = 0;
    std::int64_t reference = 0;
    std::int64_t limit = 0;
};

// One sum as the double itself: S' = (S + (successes + offset)) + constant, each addition in
// double, then held at 0 as the integer sums are. sim/integer_sums.cpp shows when this is the
// once-rounded update, for each of its two forms.
struct DoubleSum {
    double offset = 0.0;
    double constant = 0.0;
};

struct SumPlan {
    SumArithmetic arithmetic = SumArithmetic::LongDouble;
    IntegerSum upper;
    IntegerSum lower;
    DoubleSum upperDouble;  // Doubles
    DoubleSum lowerDouble;
};

// Chosen once per study from the bounds that its parameters put on every value of the sums.
SumPlan planSums(const SimulationParameters& parameters);

// What an observation of `successes` adds to a sum before any rounding, in units.
inline std::int64_t sumStep(const IntegerSum& sum, std::int64_t successes) {
    return (successes << sum.scaleBits) - sum.reference;
}

// S+ after an observation that adds `step`, from S+ before it; never below 0.
template <SumArithmetic Arithmetic>
inline std::int64_t upperSumAfterStep(std::int64_t value, std::int64_t step) {
    std::int64_t updated = value + step;
    if constexpr (Arithmetic == SumArithmetic::RoundedOnce)
        updated = static_cast<std::int64_t>(static_cast<double>(updated));
    return updated < 0 ? 0 : updated;
}

// S- after an observation that adds `step`, from S- before it; never above 0.
template <SumArithmetic Arithmetic>
inline std::int64_t lowerSumAfterStep(std::int64_t value, std::int64_t step) {
    std::int64_t updated = value + step;
    if constexpr (Arithmetic == SumArithmetic::RoundedOnce)
        updated = static_cast<std::int64_t>(static_cast<double>(updated));
    return updated > 0 ? 0 : updated;
}

// The sums after one observation of `successes`.
template <SumArithmetic Arithmetic>
inline std::int64_t nextUpperSum(const IntegerSum& sum, std::int64_t value, std::int64_t successes) {
    return upperSumAfterStep<Arithmetic>(value, sumStep(sum, successes));
}

template <SumArithmetic Arithmetic>
inline std::int64_t nextLowerSum(const IntegerSum& sum, std::int64_t value, std::int64_t successes) {
    return lowerSumAfterStep<Arithmetic>(value, sumStep(sum, successes));
}

// The double sums are held in the low lane of a vector register: there the baseline's maximum
// and minimum instructions take them and give them back with no move in between, where a
// double variable costs a move on every observation, on the path from one update to the next.

// The first addend of an update, successes + offset, in the low lane.
inline __m128d countTerm(const DoubleSum& sum, double successes) { return _mm_set_sd(successes + sum.offset); }

// S+ after one observation, from S+ before it and countTerm; never below 0. The hold at 0 is
// the baseline's maximum instruction, S' > 0 ? S' : 0, as the compiler makes the comparison a
// branch, which the sum's walk about 0 mispredicts. It is the S' < 0 ? 0 : S' of the plain
// update, as S' is never a NaN nor -0: a sum of two doubles is -0 only when both are, and the
// second addend of either form, the constant 0 or -K, is not.
inline __m128d nextUpperDoubleSum(const DoubleSum& sum, __m128d value, __m128d term) {
    const __m128d updated = _mm_add_sd(_mm_add_sd(value, term), _mm_set_sd(sum.constant));
    return _mm_max_sd(updated, _mm_setzero_pd());
}

// S- after one observation, never above 0: S' < 0 ? S' : 0.
inline __m128d nextLowerDoubleSum(const DoubleSum& sum, __m128d value, __m128d term) {
    const __m128d updated = _mm_add_sd(_mm_add_sd(value, term), _mm_set_sd(sum.constant));
    return _mm_min_sd(updated, _mm_setzero_pd());
}

}  // namespace pagebin
