// Links the whole program with every run on the plain reference engine, for whole-process
// comparisons: the linker sends the study driver's calls of simulateRun here.
#include "sim/cusum_run.h"

extern "C" std::int32_t __wrap__ZN7pagebin11simulateRunERKNS_20SimulationParametersE(
    const pagebin::SimulationParameters& parameters) {
    return pagebin::simulateRunReference(parameters);
}
