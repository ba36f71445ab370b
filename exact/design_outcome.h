// The computation of the designs that a command asks for: one design with every thread on its
// chain, or the designs of a sweep several at a time, each chain on one thread (the figures are
// the same for every thread count) and the outcomes in the designs' order.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "exact/exact_command.h"
#include "exact/stopping_time.h"

namespace pagebin::exact {

enum class OutcomeStatus { Computed, OutgrewMemory, SumOutOfRange };

struct DesignOutcome {
    Design design;
    OutcomeStatus status = OutcomeStatus::Computed;
    StoppingTimeDistribution distribution;  // P(T = t) kept only when asked for
    OperatingCharacteristics characteristics;
};

DesignOutcome computedOutcome(const Design& design, const ChainSettings& settings, bool keepDistribution,
                              const ProgressReport& progress);

// Called once per finished design, never by two threads at once; may be empty.
using SweepProgress = std::function<void(std::size_t done, std::size_t count)>;

// The memory limit is shared among the threads.
std::vector<DesignOutcome> computedSweep(const std::vector<Design>& designs, const ChainSettings& settings,
                                         const SweepProgress& progress);

}  // namespace pagebin::exact
