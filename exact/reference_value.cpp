#include "exact/reference_value.h"

#include <cmath>

namespace pagebin::exact {

ReferenceValue likelihoodRatioReference(std::int32_t trials, double p0, double p1) {
    const auto inRange = [](double p) { return p > 0.0 && p < 1.0; };
    if (!inRange(p0) || !inRange(p1)) return {ReferenceValueError::ProbabilityOutOfRange, 0.0};
    if (p0 == p1) return {ReferenceValueError::EqualProbabilities, 0.0};
    if (trials < 1) return {ReferenceValueError::NoTrials, 0.0};
    // In long double, with log1p for the failure probabilities, so that probabilities near 0 or
    // near each other keep their digits: the numerator and the denominator have the same sign.
    const long double a = p0;
    const long double b = p1;
    const long double failures = std::log1p(-a) - std::log1p(-b);
    const long double successes = std::log(b) - std::log(a);
    return {ReferenceValueError::None, static_cast<double>(trials * failures / (successes + failures))};
}

}  // namespace pagebin::exact
