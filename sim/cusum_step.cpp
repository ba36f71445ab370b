/*
 * Adds one observation's deviation from k to a running sum; resets at 0 and limit tests stay with
 * the callers.
 */
#include "sim/cusum_step.h"

#include <cmath>

#include "errors/fatal.h"

namespace pagebin {

double cusumStep(double successes, double k, double sum, bool upperSum) {
    const long double difference = static_cast<long double>(successes) - static_cast<long double>(k);
    const double updated = static_cast<double>(difference + static_cast<long double>(sum));
    // Checked after narrowing: a finite long double can still become infinite as a double.
    if (std::isinf(updated) || std::isnan(updated)) [[unlikely]] {
        raiseFatal(ErrorNumber::Overflow, upperSum ? FaultSite::UpperSum : FaultSite::LowerSum);
    }
    return updated;
}

}  // namespace pagebin
