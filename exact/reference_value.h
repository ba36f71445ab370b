// The reference value K that the likelihood ratio gives for detecting a change of the success
// probability from p0 to p1 with n trials per observation:
//     K = n ln((1 - p0) / (1 - p1)) / ln(p1 (1 - p0) / (p0 (1 - p1))).
// It lies between n p0 and n p1, for an increase (K+) as for a decrease (K-).
#pragma once

#include <cstdint>

namespace pagebin::exact {

enum class ReferenceProblem { None, SameProbability, ProbabilityOutsideOpenUnitInterval };

struct ReferenceValue {
    double value = 0.0;
    ReferenceProblem problem = ReferenceProblem::None;
};

ReferenceValue likelihoodRatioReference(double p0, double p1, std::int32_t trials);

}  // namespace pagebin::exact
