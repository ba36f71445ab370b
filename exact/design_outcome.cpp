#include "exact/design_outcome.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "errors/fatal.h"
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

RunLengthSettings runLengthSettings(const ComputeSettings& settings) {
    RunLengthSettings runLength;
    runLength.tolerance = settings.chain.tolerance;
    runLength.threads = settings.chain.threads;
    return runLength;
}

// The design's limit solved for and its chain stepped; its classic run lengths too when asked.
DesignOutcome steppedOutcome(const Design& design, const ComputeSettings& settings, const ComputeReport& progress,
                             bool withRunLengths) {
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
            LimitSettings limits;
            limits.tolerance = settings.chain.tolerance;
            limits.threads = settings.chain.threads;
            outcome.solution = solveLimit(design.parameters, goalOf(settings), limits);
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
            outcome.runLengths = classicRunLengths(outcome.design.parameters, runLengthSettings(settings));
        }
    } catch (const FatalCondition&) {
        outcome.status = OutcomeStatus::SumOutOfRange;
        return outcome;
    }
    const std::int32_t tau = outcome.design.parameters.tau;
    outcome.characteristics = operatingCharacteristics(outcome.distribution, tau);
    outcome.delay = delayFigures(outcome.distribution, tau);
    if (!settings.keepDistribution) outcome.distribution.stopProbability = {};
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
    return steppedOutcome(design, settings, progress, true);
}

std::vector<DesignOutcome> computedSweep(const std::vector<Design>& designs, const ComputeSettings& settings,
                                         const SweepProgress& progress) {
    std::vector<DesignOutcome> outcomes(designs.size());
    ComputeSettings single = settings;
    single.chain.threads = 1;
    single.chain.maxMemoryBytes = settings.chain.maxMemoryBytes / std::max(settings.chain.threads, 1);
    single.keepDistribution = false;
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
    const RunLengthSettings runLength = runLengthSettings(single);
    WorkerPool workers(settings.chain.threads);
    std::mutex reporting;
    std::size_t done = 0;
    workers.run(steady.size() + designs.size(), [&](std::size_t task) {
        if (task < steady.size()) {
            const SteadyDesign& key = steady[task];
            const SimulationParameters design =
                schemeOf(key.theta, key.theta, key.trials, key.kPlus, key.hPlus, key.kMinus, key.hMinus, 0);
            try {
                runLengths[task] = steadyRunLength(design, key.theta, runLength);
            } catch (const FatalCondition&) {
                runLengths[task] = std::nullopt;  // the design's own chain reports it
            }
            return;
        }
        const std::size_t i = task - steady.size();
        outcomes[i] = steppedOutcome(designs[i], single, {}, !shared);
        const std::lock_guard<std::mutex> guard(reporting);
        ++done;
        if (progress) progress(done, designs.size());
    });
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
