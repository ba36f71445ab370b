// The plain engine: one run of the scheme trial by trial, one draw, one comparison and one
// break check per Bernoulli trial. It defines what a run is; the fast engine must give the same
// stopping times, and the reference program and the tests use it to check that.
#pragma once

#include <cstdint>

#include "sim/simulation_parameters.h"

namespace pagebin {

// The stopping time of one run, 1 .. MaxRunLength.
std::int32_t simulateRunReference(const SimulationParameters& parameters);

}  // namespace pagebin
