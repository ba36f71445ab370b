// What the benchmarks of the exact computation share: a design with the name it is reported
// under, and the peak resident memory of the process.
#pragma once

#include <sys/resource.h>

#include "sim/simulation_parameters.h"

namespace pagebin::exact {

struct NamedDesign {
    const char* name;
    SimulationParameters parameters;
};

inline double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace pagebin::exact
