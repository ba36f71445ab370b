// The CUSUM sums in 64-bit integers. When K is a whole number of units 2^-scaleBits, every
// value a sum can take in a study is a whole number of the same unit: successes and K are, and
// rounding such a value to 53 or 64 significant bits gives one again. Held as that integer, an
// update (successes - K) + S is one integer addition, exact while the study's values stay far
// enough from 2^63, and the 64-bit-significand intermediates of the long double code are exact
// too while they stay below 2^64 units. What is left of that code is then the final rounding to
// double: none at all while every value stays below 2^53 units (Exact), one rounding of the
// integer to 53 significant bits otherwise (RoundedOnce). Where the bounds of a study do not
// allow either, its sums stay in long double.
#pragma once

#include <cstdint>

#include "sim/simulation_parameters.h"

namespace pagebin {

enum class SumArithmetic { Exact, RoundedOnce, LongDouble };

// One sum in units of 2^-scaleBits; `limit` is the decision limit as an integer: the upper sum
// alarms when it exceeds it, the lower sum when it falls below it.
struct IntegerSum {
    int scaleBits = 0;
    std::int64_t reference = 0;
    std::int64_t limit = 0;
};

struct SumPlan {
    SumArithmetic arithmetic = SumArithmetic::LongDouble;
    IntegerSum upper;
    IntegerSum lower;
};

// Chosen once per study from the bounds that its parameters put on every value of the sums.
SumPlan planSums(const SimulationParameters& parameters);

// S+ after one observation, from S+ before it; never below 0.
template <SumArithmetic Arithmetic>
inline std::int64_t nextUpperSum(const IntegerSum& sum, std::int64_t value, std::int64_t successes) {
    std::int64_t updated = value + ((successes << sum.scaleBits) - sum.reference);
    if constexpr (Arithmetic == SumArithmetic::RoundedOnce)
        updated = static_cast<std::int64_t>(static_cast<double>(updated));
    return updated < 0 ? 0 : updated;
}

// S- after one observation, from S- before it; never above 0.
template <SumArithmetic Arithmetic>
inline std::int64_t nextLowerSum(const IntegerSum& sum, std::int64_t value, std::int64_t successes) {
    std::int64_t updated = value + ((successes << sum.scaleBits) - sum.reference);
    if constexpr (Arithmetic == SumArithmetic::RoundedOnce)
        updated = static_cast<std::int64_t>(static_cast<double>(updated));
    return updated > 0 ? 0 : updated;
}

}  // namespace pagebin
