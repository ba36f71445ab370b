/*
 * Plays a run trial by trial: each observation's draws are counted, the count moves both sums, and
 * the loop ends at an alarm or the cut-off. Each draw advances the shared randomState, so a run's
 * result depends on the state it starts from.
 */
#include "sim/cusum_run.h"

#include <cmath>

#include "lifecycle/fatal.h"
#include "random/uniform.h"

namespace pagebin {

double cusumStep(double successes, double k, double sum, bool upperSum) {
    const long double difference = static_cast<long double>(successes) - static_cast<long double>(k);
    const double updated = static_cast<double>(difference + static_cast<long double>(sum));
    if (std::isinf(updated) || std::isnan(updated)) [[unlikely]] {
        raiseFatal(ErrorNumber::Overflow, upperSum ? FaultSite::UpperSum : FaultSite::LowerSum);
    }
    return updated;
}

namespace {

// The successes among `trials` Bernoulli trials of probability theta, one draw per trial.
double drawObservation(std::int32_t trials, double theta) {
    double successes = 0.0;
    for (std::int32_t trial = 1; trial <= trials; ++trial) {
        statementCheck();
        if (static_cast<double>(drawUniform()) < theta) successes += 1.0;
        // Tested before the increment, which would overflow at 2^31 - 1 while the loop condition
        // still held.
        if (trial == std::numeric_limits<std::int32_t>::max()) [[unlikely]] {
            raiseFatal(ErrorNumber::Overflow, FaultSite::TrialCounter);
        }
    }
    return successes;
}

}  // namespace

std::int32_t simulateRunReference(const SimulationParameters& p) {
    double sPlus = 0.0;
    double sMinus = 0.0;
    for (std::int32_t stopTime = 1;; ++stopTime) {
        statementCheck();
        const double theta = stopTime <= p.tau ? p.thetaBefore : p.thetaAfter;
        const double successes = drawObservation(p.trials, theta);
        sPlus = cusumStep(successes, p.kPlus, sPlus, true);
        // With kPlus 0.5, a failure from 0 gives -0.5, reset to 0; a success gives 0.5.
        if (sPlus < 0.0) sPlus = 0.0;
        sMinus = cusumStep(successes, p.kMinus, sMinus, false);
        if (sMinus > 0.0) sMinus = 0.0;
        // Strict comparisons: a sum equal to its limit carries on.
        if (sPlus > p.hPlus || sMinus < p.hMinus || stopTime == MaxRunLength) return stopTime;
    }
}

}  // namespace pagebin
