#include "exact/design_outcome.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "errors/fatal.h"
#include "exact/memory_shares.h"
#include "exact/worker_pool.h"

namespace pagebin::exact {

namespace {

LimitGoal goalOf(const ComputeSettings& settings) {
    LimitGoal goal;
    goal.side = settings.solve == SolvedLimit::Upper   ? LimitSide::Upper
                : settings.solve == SolvedLimit::Lower ? LimitSide::Lower
                                                       : LimitSide::Both;
    goal.target = settings.target == SolveTarget::InControlRunLength ? LimitTarget::InControlArl
                                                                     : LimitTarget::FalseAlarmProbability;
    goal.value = settings.targetValue;
    return goal;
}

// A run-length chain may take a quarter of --max-memory, up to RunLengthChainBytes: the two chains
// of the classic run lengths side by side, or the three chains a limit search keeps and a probe,
// stay within it. As the share does not depend on the threads, neither do the figures.
constexpr std::int64_t RunLengthChainsAtOnce = 4;

// How the run-length chains of a command are computed.
struct RunLengthPlan {
    std::int64_t chainBytes = 0;  // that one chain may take
    RunLengthSettings runLength;
    LimitSettings limits;
};

// `settings` with the caps of a chain that may take `bytes`.
RunLengthSettings within(RunLengthSettings settings, std::int64_t bytes) {
    const RunLengthCaps caps = runLengthCapsWithin(bytes);
    settings.maxPairs = caps.pairs;
    settings.maxOutcomes = caps.outcomes;
    return settings;
}

RunLengthPlan runLengthPlan(const ComputeSettings& settings) {
    const std::int64_t memory = settings.chain.maxMemoryBytes;
    RunLengthPlan plan;
    plan.chainBytes = std::min(RunLengthChainBytes, memory / RunLengthChainsAtOnce);
    plan.runLength.tolerance = settings.chain.tolerance;
    plan.runLength.threads = settings.chain.threads;
    plan.runLength = within(plan.runLength, plan.chainBytes);
    plan.limits.tolerance = settings.chain.tolerance;
    plan.limits.maxPairs = plan.runLength.maxPairs;
    plan.limits.maxOutcomes = plan.runLength.maxOutcomes;
    plan.limits.falseAlarmBytes = plan.chainBytes;
    // The probes of a round side by side, beside the chains the search keeps.
    const std::int64_t probes = memory / std::max<std::int64_t>(plan.chainBytes, 1) - (RunLengthChainsAtOnce - 1);
    plan.limits.threads = static_cast<int>(std::clamp<std::int64_t>(probes, 1, std::max(settings.chain.threads, 1)));
    return plan;
}

// The run length of a sweep's task within the memory that a single design's chain may take. The
// chain is first made within a part of that: most chains fit in it and leave the rest to the
// other tasks, and one that fits is the same chain as within the whole. One held short there is
// made again within the whole.
RunLength sharedRunLength(const SimulationParameters& design, double theta, const RunLengthPlan& plan,
                          MemoryShares& memory) {
    constexpr std::int64_t FirstPart = 16;
    if (plan.chainBytes >= FirstPart) {
        const MemoryShares::Hold hold = memory.take(plan.chainBytes / FirstPart);
        RunLength first = steadyRunLength(design, theta, within(plan.runLength, plan.chainBytes / FirstPart));
        if (!first.heldShort) return first;
    }
    const MemoryShares::Hold hold = memory.take(plan.chainBytes);
    return steadyRunLength(design, theta, plan.runLength);
}

// The design's limit solved for and its chain stepped; its classic run lengths too when asked.
DesignOutcome steppedOutcome(const Design& design, const ComputeSettings& settings, const RunLengthPlan& plan,
                             const ComputeReport& progress, bool withRunLengths) {
    DesignOutcome outcome;
    outcome.design = design;
    const auto begin = [&progress](ComputeStage stage) {
        if (progress) progress({stage, {}});
    };
    ProgressReport chainProgress;
    if (progress) {
        chainProgress = [&progress](const ChainProgress& where) { progress({ComputeStage::SteppingChain, where}); };
    }
    try {
        if (settings.solve != SolvedLimit::None) {
            begin(ComputeStage::SolvingLimit);
            outcome.solution = solveLimit(design.parameters, goalOf(settings), plan.limits);
            if (outcome.solution->outcome != LimitOutcome::Found) {
                outcome.status = OutcomeStatus::TargetNotMet;
                return outcome;
            }
            outcome.design.parameters = outcome.solution->design;
        }
        begin(ComputeStage::SteppingChain);
        outcome.distribution = exactStoppingTime(outcome.design.parameters, settings.chain, chainProgress);
        if (outcome.distribution.status != ChainStatus::Computed) {
            outcome.status = OutcomeStatus::OutgrewMemory;
            return outcome;
        }
        if (withRunLengths) {
            begin(ComputeStage::RunLengths);
            outcome.runLengths = classicRunLengths(outcome.design.parameters, plan.runLength);
        }
    } catch (const FatalCondition&) {
        outcome.status = OutcomeStatus::SumOutOfRange;
        return outcome;
    }
    const std::int32_t tau = outcome.design.parameters.tau;
    outcome.characteristics = operatingCharacteristics(outcome.distribution, tau);
    outcome.delay = delayFigures(outcome.distribution, tau);
    // Its storage given back, as a sweep keeps every row's outcome (= {} would keep the storage).
    if (!settings.keepDistribution) std::vector<double>().swap(outcome.distribution.stopProbability);
    return outcome;
}

// What a run length at one probability from the start depends on: not tau, nor the other
// probability.
struct SteadyDesign {
    double theta;
    std::int32_t trials;
    double kPlus, hPlus, kMinus, hMinus;

    bool operator<(const SteadyDesign& other) const {
        return std::tie(theta, trials, kPlus, hPlus, kMinus, hMinus) <
               std::tie(other.theta, other.trials, other.kPlus, other.hPlus, other.kMinus, other.hMinus);
    }
};

SteadyDesign steadyDesign(const SimulationParameters& p, double theta) {
    return {theta, p.trials, p.kPlus, p.hPlus, p.kMinus, p.hMinus};
}

}  // namespace

DesignOutcome computedOutcome(const Design& design, const ComputeSettings& settings, const ComputeReport& progress) {
    return steppedOutcome(design, settings, runLengthPlan(settings), progress, true);
}

std::vector<DesignOutcome> computedSweep(const std::vector<Design>& designs, const ComputeSettings& settings,
                                         const SweepProgress& progress) {
    std::vector<DesignOutcome> outcomes(designs.size());
    ComputeSettings single = settings;
    single.chain.threads = 1;
    single.chain.maxMemoryBytes = settings.chain.maxMemoryBytes / std::max(settings.chain.threads, 1);
    single.keepDistribution = false;
    // Each task on one thread, with the run-length chains of a single design; a task takes its
    // share of the memory before it begins.
    RunLengthPlan plan = runLengthPlan(settings);
    plan.runLength.threads = 1;
    plan.limits.threads = 1;
    MemoryShares memory(settings.chain.maxMemoryBytes);
    const std::int64_t designShare = std::max(
        single.chain.maxMemoryBytes, settings.solve != SolvedLimit::None ? RunLengthChainsAtOnce * plan.chainBytes : 0);
    // Rows that share a design apart from one probability or tau share its run lengths: each
    // is computed once, beside the chains. A solved limit differs from row to row.
    const bool shared = settings.solve == SolvedLimit::None;
    std::map<SteadyDesign, std::size_t> steadyIndex;
    std::vector<SteadyDesign> steady;
    if (shared) {
        for (const Design& design : designs) {
            for (const double theta : {design.parameters.thetaBefore, design.parameters.thetaAfter}) {
                const SteadyDesign key = steadyDesign(design.parameters, theta);
                if (steadyIndex.emplace(key, steady.size()).second) steady.push_back(key);
            }
        }
    }
    std::vector<std::optional<RunLength>> runLengths(steady.size());
    WorkerPool workers(settings.chain.threads);
    std::mutex reporting;
    std::size_t done = 0;
    workers.run(steady.size() + designs.size(), [&](std::size_t task) {
        if (task < steady.size()) {
            const SteadyDesign& key = steady[task];
            const SimulationParameters design =
                schemeOf(key.theta, key.theta, key.trials, key.kPlus, key.hPlus, key.kMinus, key.hMinus, 0);
            try {
                runLengths[task] = sharedRunLength(design, key.theta, plan, memory);
            } catch (const FatalCondition&) {
                runLengths[task] = std::nullopt;  // the design's own chain reports it
            }
            return;
        }
        const std::size_t i = task - steady.size();
        {
            const MemoryShares::Hold hold = memory.take(designShare);
            outcomes[i] = steppedOutcome(designs[i], single, plan, {}, !shared);
        }
        const std::lock_guard<std::mutex> guard(reporting);
        ++done;
        if (progress) progress(done, designs.size());
    });
    // A design whose chain outgrew its share is stepped again alone, within the whole memory and on
    // every thread, as it would be by itself: whether a row is computed does not depend on the
    // threads.
    ComputeSettings alone = settings;
    alone.keepDistribution = false;
    for (std::size_t i = 0; i < designs.size(); ++i) {
        if (outcomes[i].status == OutcomeStatus::OutgrewMemory) {
            outcomes[i] = steppedOutcome(designs[i], alone, runLengthPlan(alone), {}, !shared);
        }
    }
    if (shared) {
        for (DesignOutcome& outcome : outcomes) {
            const SimulationParameters& p = outcome.design.parameters;
            const auto& inControl = runLengths[steadyIndex.at(steadyDesign(p, p.thetaBefore))];
            const auto& outOfControl = runLengths[steadyIndex.at(steadyDesign(p, p.thetaAfter))];
            if (outcome.status != OutcomeStatus::Computed) continue;
            if (!inControl || !outOfControl) {
                outcome.status = OutcomeStatus::SumOutOfRange;
                continue;
            }
            outcome.runLengths = {*inControl, *outOfControl};
        }
    }
    return outcomes;
}

}  // namespace pagebin::exact
