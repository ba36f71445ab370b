// The exact distribution of the stopping time of the two-sided binomial CUSUM run. The pair of
// sums (S+, S-) is a finite Markov chain over the pairs of doubles that the run's own arithmetic
// reaches from (0, 0); its state distribution is carried forward one observation at a time, with
// the probabilities before the change up to tau and those after it from then on, and the mass
// that alarms at each observation is the probability of stopping there.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/simulation_parameters.h"

namespace pagebin::exact {

// Bounds on the chain that is built, so that a design with too many states is turned down at
// once instead of running for hours. A transition is one stored (pair, outcome) -> pair step.
struct ChainLimits {
    std::int64_t maxStatePairs = 1'000'000;  // below 2^31: pairs are numbered in 32 bits
    std::int64_t maxTransitions = 20'000'000;
};

enum class ChainStage { Exploring, Propagating };

// Where a computation stands: while exploring, the pairs found so far; while propagating, the
// observation being processed (1 .. MaxRunLength).
struct ChainProgress {
    ChainStage stage = ChainStage::Exploring;
    std::int64_t statePairs = 0;
    std::int32_t observation = 0;
};

// Called now and then during a computation; may be empty.
using ProgressReport = std::function<void(const ChainProgress&)>;

enum class ChainStatus { Computed, TooManyStatePairs, TooManyTransitions };

struct StoppingTimeDistribution {
    ChainStatus status = ChainStatus::Computed;
    std::uint32_t thresholdBefore = 0;  // success thresholds of the trials, see successThreshold
    std::uint32_t thresholdAfter = 0;
    std::int64_t statePairs = 0;   // reachable pairs (S+, S-) without an alarm, (0, 0) included
    std::int64_t transitions = 0;  // stored transitions between them
    // Filled when Computed: element t - 1 is P(T = t), t = 1 .. MaxRunLength, the runs that
    // reach the cut-off without an alarm counted at MaxRunLength; and that censored share alone.
    std::vector<double> stopProbability;
    double censored = 0.0;
};

// The distribution of the stopping time T of simulateRun for these parameters (`runs` is not
// read). The sums are updated with cusumStep, so its fatal condition propagates when a reachable
// sum leaves the range of doubles.
StoppingTimeDistribution exactStoppingTime(const SimulationParameters& parameters, const ChainLimits& limits,
                                           const ProgressReport& progress);

// PFA = P(T < tau), CED = E[T - tau | T >= tau] (defined only when P(T >= tau) > 0), and the
// share of runs censored at the cut-off.
struct OperatingCharacteristics {
    double pfa = 0.0;
    double ced = 0.0;
    bool cedDefined = false;
    double censored = 0.0;
};

OperatingCharacteristics operatingCharacteristics(const StoppingTimeDistribution& distribution, std::int32_t tau);

}  // namespace pagebin::exact
