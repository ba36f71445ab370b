// One run of the two-sided CUSUM scheme on binomial observations whose success probability
// changes after tau; returns the run's stopping time, 1 .. MaxRunLength.
#pragma once

#include <cstdint>
#include <limits>

#include "sim/simulation_parameters.h"

namespace pagebin {

inline constexpr std::int32_t MaxRunLength = 5000;

// The sums are updated with a 64-bit-significand intermediate, as on the x87 unit.
static_assert(std::numeric_limits<long double>::digits == 64,
              "the CUSUM sums need the 64-bit-significand long double of x86");

// The run, by the fast engine of sim/fast_engine.h: the same stopping time, the same generator
// state afterwards and the same fatal conditions as simulateRunReference. A call with other
// parameters than the last prepares the engine for them first.
std::int32_t simulateRun(const SimulationParameters& parameters);

// The run trial by trial: one draw, one comparison and one break check per Bernoulli trial.
std::int32_t simulateRunReference(const SimulationParameters& parameters);

// One update of a cumulative sum: (successes - k) + sum, with one rounding to double at the end.
// Raises the fatal "Overflow" when the result leaves the double range.
double cusumStep(double successes, double k, double sum, bool upperSum);

}  // namespace pagebin
