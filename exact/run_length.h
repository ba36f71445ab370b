// The run-length figures of a design beyond PFA and CED, each with an interval that holds its
// true value:
// - the spread and the quantiles of the delay T - tau given T >= tau, for the design as given,
//   from its stopping-time distribution (stopping_time.h);
// - the chart's classic figures without the cut-off at MaxRunLength: the average run length and
//   its standard deviation when every observation is drawn at one probability from the start
//   (ARL0 and SDRL0 at P0, ARL1 and SDRL1 at P1), from a sparse solve of the equations of the
//   chain of pairs (S+, S-) (pair_chain.h).
#pragma once

#include <array>
#include <cstdint>

#include "exact/stopping_time.h"
#include "sim/simulation_parameters.h"

namespace pagebin::exact {

// ---- The delay of the design as given ----

// The levels of the quantiles that delayFigures reports.
inline constexpr std::array<double, 4> DelayQuantileLevels{0.5, 0.9, 0.95, 0.99};

// The quantile of level q of the delay D = T - tau given T >= tau: the smallest d >= 0 with
// P(D <= d | T >= tau) >= q. A run censored at the cut-off counts at MaxRunLength, as for the CED.
struct DelayQuantile {
    double level = 0.0;
    std::int32_t delay = 0;  // from the distribution as computed
    std::int32_t low = 0;    // the true quantile lies in [low, high]
    std::int32_t high = 0;
};

struct DelayFigures {
    bool defined = false;  // P(T >= tau) > 0 in a computed distribution; otherwise nothing else is filled
    Bounded standardDeviation;
    std::array<DelayQuantile, DelayQuantileLevels.size()> quantiles;
};

DelayFigures delayFigures(const StoppingTimeDistribution& distribution, std::int32_t tau);

// One quantile of level 0 < level <= 1; `defined` of delayFigures must hold.
DelayQuantile delayQuantile(const StoppingTimeDistribution& distribution, std::int32_t tau, double level);

// ---- The classic run lengths ----

// A transition that would carry less than this mass of a run, in one observation of a stretch
// from (0, 0) back to it, does not make a pair, and an outcome less likely than this is not
// stepped on (its fate is left open). The error bounds account for both.
inline constexpr double DefaultRunLengthTolerance = 1e-18;

// A side that needs more observations than this for its first alarm is left out of the state,
// with its effect bounded (2^40, about 1.1e12).
inline constexpr double FarObservations = 0x1p40;
// A sum moves by at most its largest step per observation, times this for the rounding: within
// FarObservations steps of 0 a sum stays below 2^41 steps, where rounding to double adds at most
// 2^-12 of a step.
inline constexpr double FarSlack = 1.0 + 0x1p-11;

// The chain of the classic run lengths stops growing at this many pairs, or at this many
// outcomes without an alarm of its pairs (its transitions), and the bounds widen to hold the
// runs that leave it. The fill-reducing ordering of the solve grows much faster than the chain:
// it takes seconds on this many pairs, minutes on 2^20 and more than a quarter of an hour on
// 2^22, while a chain held here leaves an interval of 2e-3 of the figure at most on the designs
// of a million pairs measured. The outcomes bound the memory of the solve, some 170 bytes each
// (measured peaks 155 to 210), to about 1 GB, and its time to some ten seconds, on the designs
// of many trials, whose pairs have the most outcomes. Both are fixed, so that the figures are
// the same on every machine and for every thread count, unless less memory than
// RunLengthChainBytes is left to a chain (runLengthCapsWithin).
inline constexpr std::int64_t DefaultRunLengthPairs = std::int64_t{1} << 18;
inline constexpr std::int64_t DefaultRunLengthOutcomes = std::int64_t{1} << 22;

// What a run-length chain takes with its solve, from above: measured, some 300 bytes a pair and
// 150 to 210 an outcome (on chains of 1 to 1000 trials), so that a chain held at both defaults
// takes some 800 MB and less than RunLengthChainBytes.
inline constexpr std::int64_t RunLengthPairBytes = 1024;
inline constexpr std::int64_t RunLengthOutcomeBytes = 256;
inline constexpr std::int64_t RunLengthChainBytes = DefaultRunLengthOutcomes * RunLengthOutcomeBytes;

// Where a run-length chain stops growing.
struct RunLengthCaps {
    std::int64_t pairs = DefaultRunLengthPairs;
    std::int64_t outcomes = DefaultRunLengthOutcomes;
};

// The caps of a chain that may take `bytes` of memory: the defaults from RunLengthChainBytes on;
// below it, as many pairs and outcomes as `bytes` holds at the bytes above (one of each at
// least).
RunLengthCaps runLengthCapsWithin(std::int64_t bytes);

struct RunLengthSettings {
    double tolerance = DefaultRunLengthTolerance;         // 0: every pair and outcome a double can carry
    std::int64_t maxPairs = DefaultRunLengthPairs;        // the chain stops growing there; the bounds widen
    std::int64_t maxOutcomes = DefaultRunLengthOutcomes;  // and there
    int threads = 1;  // classicRunLengths computes its two chains side by side from 2 on
};

enum class RunLengthStatus {
    Computed,     // the figures and their intervals
    NeverAlarms,  // neither sum can ever alarm: ARL and SDRL are infinite
    BeyondReach,  // every alarm needs at least arl.low >= FarObservations observations: nothing more is known
    Unresolved,   // the chain's equations were too ill-conditioned in double to bound their solution
};

struct RunLength {
    RunLengthStatus status = RunLengthStatus::Computed;
    std::uint32_t threshold = 0;  // the success threshold of every observation, see successThreshold
    // When NeverAlarms, every value and end is infinite; when BeyondReach or Unresolved, the
    // value is arl.low and the high ends are infinite.
    Bounded arl;
    Bounded sdrl;
    bool upperSideInert = false;  // left out of the state: it never alarms, or only after FarObservations
    bool lowerSideInert = false;
    std::int64_t pairs = 0;           // the pairs of the chain solved, (0, 0) included
    std::int64_t transitions = 0;     // its transitions between pairs
    std::int32_t discoverySteps = 0;  // observations stepped to find the pairs
    bool heldShort = false;           // the chain stopped growing at maxPairs or maxOutcomes
    // A bound on the probability that a run leaves the pairs held before it alarms, what the
    // intervals mostly stand for.
    double exitProbability = 0.0;
};

// The run length of `design` (its probabilities and tau are not read) with every observation
// drawn at probability theta. The sums are updated with cusumStep, so its fatal condition
// propagates when a reachable sum leaves the range of doubles.
RunLength steadyRunLength(const SimulationParameters& design, double theta, const RunLengthSettings& settings);

// In control from the start, every observation at thetaBefore: ARL0 and SDRL0.
RunLength inControlRunLength(const SimulationParameters& design, const RunLengthSettings& settings);
// Out of control from the start, every observation at thetaAfter: ARL1 and SDRL1.
RunLength outOfControlRunLength(const SimulationParameters& design, const RunLengthSettings& settings);

struct ClassicRunLengths {
    RunLength inControl;
    RunLength outOfControl;
};

// Both, on two threads when settings.threads > 1.
ClassicRunLengths classicRunLengths(const SimulationParameters& design, const RunLengthSettings& settings);

}  // namespace pagebin::exact
