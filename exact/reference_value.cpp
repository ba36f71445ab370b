#include "exact/reference_value.h"

#include <cmath>

namespace pagebin::exact {

ReferenceValue likelihoodRatioReference(double p0, double p1, std::int32_t trials) {
    const auto inside = [](double p) { return p > 0.0 && p < 1.0; };
    if (!inside(p0) || !inside(p1)) return {0.0, ReferenceProblem::ProbabilityOutsideOpenUnitInterval};
    if (p0 == p1) return {0.0, ReferenceProblem::SameProbability};
    // In long double, with log1p for the complements, so that close probabilities keep their digits.
    const long double l0 = p0;
    const long double l1 = p1;
    const long double complements = std::log1pl(-l0) - std::log1pl(-l1);
    const long double odds = std::log(l1) - std::log(l0) + complements;
    return {static_cast<double>(static_cast<long double>(trials) * complements / odds), ReferenceProblem::None};
}

}  // namespace pagebin::exact
