// The likelihood-ratio reference value of a binomial CUSUM for a change of the success
// probability from P0 to P1 among N trials (--k-plus lr, --k-minus lr:P of pagebin-exact):
//   k = N ln((1 - P0) / (1 - P1)) / ln(P1 (1 - P0) / (P0 (1 - P1))),
// the reference that makes each increment of the sum the log-likelihood ratio of the two
// probabilities, scaled. It lies between N P0 and N P1, for an increase and for a decrease.
#pragma once

#include <cstdint>

namespace pagebin::exact {

enum class ReferenceValueError {
    None,
    EqualProbabilities,     // P0 == P1: no change to detect
    ProbabilityOutOfRange,  // P0 or P1 not strictly between 0 and 1 (or not a number)
    NoTrials,               // N < 1
};

struct ReferenceValue {
    ReferenceValueError error = ReferenceValueError::None;
    double value = 0.0;  // when error is None
};

ReferenceValue likelihoodRatioReference(std::int32_t trials, double p0, double p1);

}  // namespace pagebin::exact
