// What both engines and the exact chain share of one run of the two-sided CUSUM scheme: the
// cut-off of a run and the update of a cumulative sum.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "errors/fatal.h"

namespace pagebin {

// A run without an alarm stops at this observation.
inline constexpr std::int32_t MaxRunLength = 5000;

// The sums are updated with a 64-bit-significand intermediate, as on the x87 unit.
static_assert(std::numeric_limits<long double>::digits == 64,
              "the CUSUM sums need the 64-bit-significand long double of x86");

// One update of a cumulative sum: (successes - k) + sum, with one rounding to double at the end.
// Raises the fatal "Overflow" when the result leaves the double range. Inline, so that the
// engines' loops keep it in their registers.
inline double cusumStep(double successes, double k, double sum, bool upperSum) {
    const long double difference = static_cast<long double>(successes) - static_cast<long double>(k);
    const double updated = static_cast<double>(difference + static_cast<long double>(sum));
    if (std::isinf(updated) || std::isnan(updated)) [[unlikely]] {
        raiseFatal(ErrorNumber::Overflow, upperSum ? FaultSite::UpperSum : FaultSite::LowerSum);
    }
    return updated;
}

}  // namespace pagebin
