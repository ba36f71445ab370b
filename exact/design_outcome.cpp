#include "exact/design_outcome.h"

#include <algorithm>
#include <mutex>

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

}  // namespace

DesignOutcome computedOutcome(const Design& design, const ComputeSettings& settings, const ProgressReport& progress) {
    DesignOutcome outcome;
    outcome.design = design;
    RunLengthSettings runLength;
    runLength.tolerance = settings.chain.tolerance;
    runLength.threads = settings.chain.threads;
    try {
        if (settings.solve != SolvedLimit::None) {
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
        outcome.distribution = exactStoppingTime(outcome.design.parameters, settings.chain, progress);
        if (outcome.distribution.status != ChainStatus::Computed) {
            outcome.status = OutcomeStatus::OutgrewMemory;
            return outcome;
        }
        outcome.runLengths = classicRunLengths(outcome.design.parameters, runLength);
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

std::vector<DesignOutcome> computedSweep(const std::vector<Design>& designs, const ComputeSettings& settings,
                                         const SweepProgress& progress) {
    std::vector<DesignOutcome> outcomes(designs.size());
    ComputeSettings single = settings;
    single.chain.threads = 1;
    single.chain.maxMemoryBytes = settings.chain.maxMemoryBytes / std::max(settings.chain.threads, 1);
    single.keepDistribution = false;
    WorkerPool workers(settings.chain.threads);
    std::mutex reporting;
    std::size_t done = 0;
    workers.run(designs.size(), [&](std::size_t i) {
        outcomes[i] = computedOutcome(designs[i], single, {});
        const std::lock_guard<std::mutex> guard(reporting);
        ++done;
        if (progress) progress(done, designs.size());
    });
    return outcomes;
}

}  // namespace pagebin::exact
