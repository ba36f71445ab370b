/*
 * Steps a two-sided CUSUM over simulated success counts: each observation draws its count, moves
 * both sums from their held values, then tests the limits, while the generator state carries over
 * between runs.
 */
#include "sim/reference_engine.h"

#include <limits>

#include "errors/fatal.h"
#include "errors/interrupt.h"
#include "random/uniform.h"
#include "sim/cusum_step.h"

namespace pagebin {

namespace {

// The successes among `trials` Bernoulli trials of probability theta, one draw per trial.
double drawObservation(std::int32_t trials, double theta) {
    double successes = 0.0;
    for (std::int32_t trial = 1; trial <= trials; ++trial) {
        statementCheck();
        if (static_cast<double>(drawUniform()) < theta) successes += 1.0;
        // With trials at the int32 maximum the loop condition never turns false, so this must come
        // before ++trial overflows.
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
        // With tau = 5, observations 1 to 5 use thetaBefore and 6 onwards thetaAfter; tau = 0
        // starts with thetaAfter.
        const double theta = stopTime <= p.tau ? p.thetaBefore : p.thetaAfter;
        const double successes = drawObservation(p.trials, theta);
        sPlus = cusumStep(successes, p.kPlus, sPlus, true);
        if (sPlus < 0.0) sPlus = 0.0;
        sMinus = cusumStep(successes, p.kMinus, sMinus, false);
        if (sMinus > 0.0) sMinus = 0.0;
        // A sum equal to its limit does not stop the run; a result of MaxRunLength may be an alarm
        // or the cap.
        if (sPlus > p.hPlus || sMinus < p.hMinus || stopTime == MaxRunLength) return stopTime;
    }
}

}  // namespace pagebin
