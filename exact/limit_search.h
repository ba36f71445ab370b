// Limits for a target: the smallest control limit h+ (or h-, or both with h- = -h+) whose
// in-control ARL reaches a target (ARL0 >= A), or whose false-alarm probability at the design's
// tau stays within one (PFA <= P). With counts the figure is a step function of the limit: it
// changes only where the limit crosses a sum that the chain reaches, so the search reports the
// interval of limits that give the chosen figure, the figure, and the figure of the next lower
// step. Each evaluation knows the steps of its own chain, and the search moves between them:
// galloping up from 0 until the target is met, then a search among the reachable sums between
// the last step that misses and the first that meets (as many at a time as there are threads),
// first on coarse chains, then on chains of the tolerance asked for. For an ARL0 target the
// chain of the first limit that meets the target is kept (held_chain.h) and every limit below it
// is solved on it, so that the figures found do not depend on the thread count.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "exact/held_chain.h"
#include "exact/run_length.h"
#include "exact/stopping_time.h"
#include "sim/simulation_parameters.h"

namespace pagebin::exact {

class PairChain;

enum class LimitTarget {
    InControlArl,           // ARL0 (in control from the start, see inControlRunLength) >= value
    FalseAlarmProbability,  // PFA = P(T < tau) of the design (the observations before tau are at P0) <= value
};

struct LimitGoal {
    LimitSide side = LimitSide::Upper;
    LimitTarget target = LimitTarget::InControlArl;
    double value = 0.0;
};

// The design with its searched limit(s) at distance d.
SimulationParameters withLimit(const SimulationParameters& design, LimitSide side, double d);

// ---- The false-alarm probability of the in-control chain ----

// What the chain of a false-alarm probability takes with the masses it steps, from above, the
// growth of its arrays included: measured, some 100 to 150 bytes a pair and 4 to 8 an outcome
// without an alarm of a pair (its successor entries).
inline constexpr std::int64_t FalseAlarmPairBytes = 256;
inline constexpr std::int64_t FalseAlarmOutcomeBytes = 12;
std::int64_t falseAlarmChainBytes(std::int64_t pairs, std::int64_t outcomes);

struct FalseAlarmSettings {
    double tolerance = DefaultRunLengthTolerance;
    // The chain makes no pair and no row of successors that would take it past this many bytes
    // (falseAlarmChainBytes); the bound widens to hold the runs that leave it.
    std::int64_t maxBytes = RunLengthChainBytes;
};

struct FalseAlarm {
    Bounded pfa;
    bool upperSideInert = false;  // cannot alarm within tau - 1 observations: left out of the state
    bool lowerSideInert = false;
    std::int64_t pairs = 0;
    bool heldShort = false;  // the chain stopped growing at maxBytes
};

// P(T < tau), stepped over the tau - 1 observations before the change on a chain of its own
// (pair_chain.h), with every mass it leaves out (a transition below the tolerance, an outcome
// outside the row, a step to a pair or from a row that would take the chain past maxBytes)
// counted in the bound. `inspect`, when set, sees the chain and which of its pairs were stepped
// from.
FalseAlarm falseAlarmProbability(const SimulationParameters& design, const FalseAlarmSettings& settings);
FalseAlarm falseAlarmProbability(const SimulationParameters& design, const FalseAlarmSettings& settings,
                                 const std::function<void(PairChain&, const std::vector<char>&)>& inspect);

// ---- One step of the figure ----

// The distances [low, high) that give one figure: for every d in it the computation is the same
// (the same pairs, the same alarms), so it has the same figure and the same interval.
struct LimitStep {
    double low = 0.0;
    double high = 0.0;     // infinite when the figure stays the same for every larger limit
    Bounded figure;        // ARL0 or PFA
    bool meets = false;    // the figure's value meets the target
    bool certain = false;  // and its whole interval lies on that side of the target
};

struct LimitEvaluation {
    LimitStep step;
    RunLengthStatus status = RunLengthStatus::Computed;  // of the ARL0; Computed for a PFA
    std::int64_t pairs = 0;
    bool chainFull = false;  // the chain stopped growing at a limit of the settings
    // The distances of the pairs held at most d, sorted: where the steps below d may begin.
    std::vector<double> reachable;
};

// The ARL0 of the goal at distance d on a chain made for a distance at least d (`design` is the
// design the chain was made from, any limit).
LimitEvaluation evaluateOn(const HeldChain& chain, const SimulationParameters& design, const LimitGoal& goal, double d);

// ---- The search ----

enum class LimitOutcome {
    Found,
    InvalidTarget,         // not a number
    PfaTargetNotPositive,  // a PFA of 0 or less is asked for
    BeyondEveryLimit,      // no finite limit meets the target: see `limitFigure`
    ChainTooLarge,         // the chains stopped growing at a limit of the settings before the target was met
    Unresolved,            // an ARL0 at some limit could not be solved (astronomically large)
};

struct LimitSettings {
    double tolerance = DefaultRunLengthTolerance;  // of the chains of the result
    double coarseTolerance = 1e-8;  // of the chains that bracket it first (none when not above tolerance)
    std::int64_t maxPairs = DefaultRunLengthPairs;  // of the chains of an ARL0
    std::int64_t maxOutcomes = DefaultRunLengthOutcomes;
    std::int64_t falseAlarmBytes = RunLengthChainBytes;  // of the chains of a PFA
    int threads = 1;                                     // the probes of a round side by side
};

struct LimitSolution {
    LimitOutcome outcome = LimitOutcome::Found;
    double distance = 0.0;        // the smallest d that meets the target, chosen.low
    SimulationParameters design;  // the design with that limit
    LimitStep chosen;
    bool hasLowerStep = false;  // false when d = 0 meets the target already
    LimitStep lowerStep;        // the step just below chosen (lowerStep.high == chosen.low), which misses
    // When BeyondEveryLimit: the figure with the searched side(s) taken out, the best any limit
    // comes to.
    Bounded limitFigure;
    std::int32_t evaluations = 0;
    std::int32_t rounds = 0;
};

LimitSolution solveLimit(const SimulationParameters& design, const LimitGoal& goal, const LimitSettings& settings);

}  // namespace pagebin::exact
