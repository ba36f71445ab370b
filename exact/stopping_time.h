// The exact distribution of the stopping time of the two-sided binomial CUSUM run. The pair of
// sums (S+, S-) is a Markov chain over the pairs of doubles that the run's own arithmetic
// reaches from (0, 0). Its state distribution is stepped forward one observation at a time, with
// the probabilities before the change up to tau and those after it from then on; the mass that
// alarms at each observation is the probability of stopping there. A pair is made when it first
// receives mass, and a transition that would carry less than the tolerance is left out; every
// mass left out is counted, so that the figures come with rigorous error bounds.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/simulation_parameters.h"

namespace pagebin::exact {

// A transition that would carry less mass than this is left out, and the stepping ends once the
// mass still without an alarm falls below it. Small enough that the error bounds of ordinary
// designs stay below 1e-10.
inline constexpr double DefaultTolerance = 1e-22;

struct ChainSettings {
    double tolerance = DefaultTolerance;                  // 0: every transition with a mass that a double can hold
    int threads = 1;                                      // the figures are the same for every count
    int processors = 1;                                   // it may run on at once: more threads do not spin
    std::int64_t maxMemoryBytes = std::int64_t{1} << 30;  // the chain's storage stops there
};

// Where a computation stands: the observation being stepped, the pairs made so far, the pairs
// holding mass and that mass.
struct ChainProgress {
    std::int32_t observation = 0;
    std::int64_t statePairs = 0;
    std::int64_t livePairs = 0;
    double liveMass = 0.0;
};

// Called once per observation; may be empty.
using ProgressReport = std::function<void(const ChainProgress&)>;

enum class ChainStatus { Computed, OutOfMemory };

struct StoppingTimeDistribution {
    ChainStatus status = ChainStatus::Computed;
    std::uint32_t thresholdBefore = 0;  // success thresholds of the trials, see successThreshold
    std::uint32_t thresholdAfter = 0;
    bool upperSideInert = false;  // S+ cannot alarm within MaxRunLength: it is left out of the state
    bool lowerSideInert = false;
    std::int64_t statePairs = 0;    // pairs (S+, S-) made, (0, 0) included
    std::int64_t maxLivePairs = 0;  // the most pairs holding mass after one observation
    std::int32_t observations = 0;  // observations stepped; when OutOfMemory, the one that did not fit
    std::int64_t memoryBytes = 0;   // the chain's storage at its largest, what maxMemoryBytes holds
    // Of it, that of the pairs, their successors and their index, the same for every thread count:
    // the working sums of the threads come on top.
    std::int64_t pairStorageBytes = 0;
    double liveMassAtStop = 0.0;  // mass still without an alarm where the stepping ended early
    // Filled when Computed: element t - 1 is P(T = t), t = 1 .. MaxRunLength, the runs that
    // reach the cut-off without an alarm counted at MaxRunLength; and that censored share alone.
    // Both are lower bounds: the mass left out belongs to runs that stop later.
    std::vector<double> stopProbability;
    double censored = 0.0;
    // What the figures may lack: the mass left out (runs with an unknown stopping time after the
    // observation where it was left out), the part of it left out before observation tau - 1
    // (the only part that can still stop before tau), and a bound on the relative error that
    // rounding put into every P(T = t).
    double unknownMass = 0.0;
    double unknownMassBeforeTau = 0.0;
    double relativeRounding = 0.0;
};

// The distribution of the stopping time T of simulateRun for these parameters (`runs` is not
// read). The sums are updated with cusumStep, so its fatal condition propagates when a reachable
// sum leaves the range of doubles.
StoppingTimeDistribution exactStoppingTime(const SimulationParameters& parameters, const ChainSettings& settings,
                                           const ProgressReport& progress);

// PFA = P(T < tau), CED = E[T - tau | T >= tau] (defined only when P(T >= tau) > 0), and the
// share of runs censored at the cut-off, each with the interval that holds its true value.
struct Bounded {
    double value = 0.0;
    double low = 0.0;
    double high = 0.0;
    // The largest distance from the value to an end of the interval.
    double error() const { return high - value > value - low ? high - value : value - low; }
};

// The figure of a probability and its ends, held to at most 1 (which the sums of its parts may
// pass by their rounding).
Bounded atMostOne(Bounded probability);

struct OperatingCharacteristics {
    Bounded pfa;
    Bounded ced;
    bool cedDefined = false;
    Bounded censored;
};

OperatingCharacteristics operatingCharacteristics(const StoppingTimeDistribution& distribution, std::int32_t tau);

}  // namespace pagebin::exact
