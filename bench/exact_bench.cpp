// The exact stopping-time distribution of typical designs (Google Benchmark): the time of one
// whole computation, the size of its chain ("state_pairs", "transitions") and the process's
// resident-memory high-water mark after it ("peak_rss_MiB"). The designs are registered from the
// smallest chain to the largest, so that each high-water mark is the one of its own design.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>

#include "exact/stopping_time.h"

namespace pagebin::exact {
namespace {

struct Design {
    const char* name;
    SimulationParameters parameters;
};

// Dyadic K and h keep the sums on a lattice; decimal ones round differently along different
// paths, and every rounding variant is a state of its own.
const Design Designs[] = {
    {"n5/dyadic/tau1", schemeOf(0.3, 0.5, 5, 2, 3, 1, -3, 1)},
    {"n1/dyadic/tau10", schemeOf(0.25, 0.5, 1, 0.5, 2.5, 0.125, -1, 10)},
    {"n20/dyadic/tau50", schemeOf(0.1, 0.2, 20, 2.5, 4, 1.5, -4, 50)},
    {"n100/dyadic/tau1", schemeOf(0.5, 0.6, 100, 52.5, 10, 47.5, -10, 1)},
    {"n100/dyadic/tau10", schemeOf(0.3, 0.4, 100, 32.5, 12, 27.5, -12, 10)},
    {"n20/dyadic-wide/tau50", schemeOf(0.1, 0.15, 20, 2.75, 6.5, 1.25, -6.5, 50)},
    {"n1000/dyadic/tau50", schemeOf(0.5, 0.55, 1000, 525, 50, 475, -50, 50)},
    {"n1/decimal/tau50", schemeOf(0.2, 0.4, 1, 0.7, 2.1, 0.1, -1.3, 50)},
    {"n5/decimal/tau10", schemeOf(0.3, 0.5, 5, 1.9, 3.1, 1.1, -2.9, 10)},
    {"n20/decimal/tau10", schemeOf(0.1, 0.2, 20, 2.7, 4.3, 1.3, -3.7, 10)},
    {"n100/decimal/tau50", schemeOf(0.3, 0.4, 100, 32.3, 12.1, 27.7, -12.1, 50)},
    {"n20/decimal-wide/tau50", schemeOf(0.1, 0.15, 20, 2.7, 6.3, 1.3, -6.3, 50)},
};

double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void wholeComputation(benchmark::State& state, const SimulationParameters& p) {
    StoppingTimeDistribution d;
    for (auto _ : state) {
        d = exactStoppingTime(p, ChainLimits{}, {});
        benchmark::DoNotOptimize(d.stopProbability.data());
    }
    state.counters["state_pairs"] = static_cast<double>(d.statePairs);
    state.counters["transitions"] = static_cast<double>(d.transitions);
    state.counters["peak_rss_MiB"] = peakResidentMiB();
    if (d.status != ChainStatus::Computed) state.SkipWithError("over the chain limits");
}

void registerAll() {
    for (const Design& design : Designs) {
        benchmark::RegisterBenchmark((std::string("Exact/") + design.name).c_str(), wholeComputation, design.parameters)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace
}  // namespace pagebin::exact

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    pagebin::exact::registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
