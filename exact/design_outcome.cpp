#include "exact/design_outcome.h"

#include <algorithm>
#include <mutex>

#include "errors/fatal.h"
#include "exact/worker_pool.h"

namespace pagebin::exact {

DesignOutcome computedOutcome(const Design& design, const ChainSettings& settings, bool keepDistribution,
                              const ProgressReport& progress) {
    DesignOutcome outcome;
    outcome.design = design;
    try {
        outcome.distribution = exactStoppingTime(design.parameters, settings, progress);
    } catch (const FatalCondition&) {
        outcome.status = OutcomeStatus::SumOutOfRange;
        return outcome;
    }
    if (outcome.distribution.status != ChainStatus::Computed) {
        outcome.status = OutcomeStatus::OutgrewMemory;
        return outcome;
    }
    outcome.characteristics = operatingCharacteristics(outcome.distribution, design.parameters.tau);
    if (!keepDistribution) outcome.distribution.stopProbability = {};
    return outcome;
}

std::vector<DesignOutcome> computedSweep(const std::vector<Design>& designs, const ChainSettings& settings,
                                         const SweepProgress& progress) {
    std::vector<DesignOutcome> outcomes(designs.size());
    ChainSettings single = settings;
    single.threads = 1;
    single.maxMemoryBytes = settings.maxMemoryBytes / std::max(settings.threads, 1);
    WorkerPool workers(settings.threads);
    std::mutex reporting;
    std::size_t done = 0;
    workers.run(designs.size(), [&](std::size_t i) {
        outcomes[i] = computedOutcome(designs[i], single, false, {});
        const std::lock_guard<std::mutex> guard(reporting);
        ++done;
        if (progress) progress(done, designs.size());
    });
    return outcomes;
}

}  // namespace pagebin::exact
