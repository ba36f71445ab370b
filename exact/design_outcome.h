// The computation of the designs that a command asks for: one design with every thread on its
// chain, or the designs of a sweep several at a time, each chain on one thread (the figures are
// the same for every thread count) and the outcomes in the designs' order.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "exact/exact_command.h"
#include "exact/limit_search.h"
#include "exact/run_length.h"
#include "exact/stopping_time.h"

namespace pagebin::exact {

enum class OutcomeStatus { Computed, OutgrewMemory, SumOutOfRange, TargetNotMet };

struct DesignOutcome {
    Design design;  // with its solved limit, when one was asked for and found
    OutcomeStatus status = OutcomeStatus::Computed;
    StoppingTimeDistribution distribution;  // P(T = t) kept only when asked for
    OperatingCharacteristics characteristics;
    DelayFigures delay;
    ClassicRunLengths runLengths;
    std::optional<LimitSolution> solution;  // when a limit was solved for
};

// How a command's designs are computed.
struct ComputeSettings {
    ChainSettings chain;
    bool keepDistribution = false;
    SolvedLimit solve = SolvedLimit::None;
    SolveTarget target = SolveTarget::InControlRunLength;
    double targetValue = 0.0;
};

// What the computation of one design is busy with, for a progress display.
enum class ComputeStage { SolvingLimit, SteppingChain, RunLengths };

struct ComputeProgress {
    ComputeStage stage = ComputeStage::SteppingChain;
    ChainProgress chain;  // how far the chain is, while SteppingChain
};

// Told of each stage as it begins, and of every observation of the chain; may be empty.
using ComputeReport = std::function<void(const ComputeProgress&)>;

// The solved limit first, when asked for; then the stopping-time distribution and every figure.
DesignOutcome computedOutcome(const Design& design, const ComputeSettings& settings, const ComputeReport& progress);

// Called once per finished design, never by two threads at once; may be empty.
using SweepProgress = std::function<void(std::size_t done, std::size_t count)>;

// The memory limit is shared among the designs computed at once: a stepped chain may take its
// part for one thread, a run-length chain what it takes for a single design, and a design
// waits while the others hold too much.
std::vector<DesignOutcome> computedSweep(const std::vector<Design>& designs, const ComputeSettings& settings,
                                         const SweepProgress& progress);

}  // namespace pagebin::exact
