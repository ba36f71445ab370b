// The classic run lengths and the limits for a target (Google Benchmark): the time of ARL0 and
// ARL1 with their SDRL for typical designs ("pairs" of the in-control chain, its ARL0 and the
// relative width of its interval), and of the search for a limit on every core and on one
// ("distance" found, the figure there, the evaluations and rounds it took).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <thread>

#include "bench/named_design.h"
#include "exact/limit_search.h"
#include "exact/run_length.h"

namespace pagebin::exact {
namespace {

const NamedDesign Classic[] = {
    {"n1/dyadic", schemeOf(0.25, 0.5, 1, 0.5, 2.5, 0.125, -1, 10)},
    {"n100/dyadic", schemeOf(0.3, 0.4, 100, 32.5, 12, 27.5, -12, 10)},
    {"n10/decimal", schemeOf(0.1, 0.2, 10, 1.3, 3.1, 0.7, -3.3, 20)},
    {"n50/decimal-one-sided", schemeOf(0.02, 0.04, 50, 1.44, 5.36, 0.72, -1e300, 0)},
    {"n50/decimal", schemeOf(0.02, 0.04, 50, 1.4, 4.5, 0.6, -6.3, 200)},
    {"n50/decimal-wide", schemeOf(0.02, 0.04, 50, 1.44, 6.24, 0.72, -6.24, 200)},
    // The stopping-time chain of a million pairs of the exact benchmarks: its in-control chain
    // stops growing at DefaultRunLengthPairs.
    {"n20/decimal-1M", schemeOf(0.2, 0.25, 20, 4.43, 9.3, 3.57, -9.9, 100)},
    // Many trials and far limits: the in-control chain stops at DefaultRunLengthOutcomes.
    {"n1000/decimal-h40", schemeOf(0.02, 0.03, 1000, 24.7, 40, 15.1, -40, 500)},
};

struct Search {
    const char* name;
    SimulationParameters parameters;
    LimitGoal goal;
};

// The N = 50 design with decimal K and h of the exact benchmarks.
constexpr SimulationParameters FiftyTrials = schemeOf(0.02, 0.04, 50, 1.4, 4.5, 0.6, -6.3, 200);

const Search Searches[] = {
    {"h-plus/arl0-370/n50/decimal", FiftyTrials, {LimitSide::Upper, LimitTarget::InControlArl, 370.0}},
    {"h/arl0-370/n50/decimal", FiftyTrials, {LimitSide::Both, LimitTarget::InControlArl, 370.0}},
    {"h-plus/arl0-370/n50/decimal-one-sided",
     schemeOf(0.02, 0.04, 50, 1.44, 4, 0.72, -1e300, 0),
     {LimitSide::Upper, LimitTarget::InControlArl, 370.0}},
    {"h/pfa-0.05-tau50/n50/decimal",
     schemeOf(0.02, 0.04, 50, 1.4, 4.5, 0.6, -6.3, 50),
     {LimitSide::Both, LimitTarget::FalseAlarmProbability, 0.05}},
    {"h-plus/pfa-0.05-tau200/n50/decimal", FiftyTrials, {LimitSide::Upper, LimitTarget::FalseAlarmProbability, 0.05}},
    {"h/arl0-100/n10/decimal",
     schemeOf(0.1, 0.2, 10, 1.3, 3.1, 0.7, -3.3, 20),
     {LimitSide::Both, LimitTarget::InControlArl, 100.0}},
};

void classic(benchmark::State& state, const SimulationParameters& p) {
    RunLengthSettings settings;
    settings.threads = 2;
    ClassicRunLengths figures;
    for (auto _ : state) {
        figures = classicRunLengths(p, settings);
        // (On a double, DoNotOptimize of this Google Benchmark garbles the value.)
        benchmark::DoNotOptimize(figures.inControl.pairs);
    }
    state.counters["pairs"] = static_cast<double>(figures.inControl.pairs);
    state.counters["ARL0"] = figures.inControl.arl.value;
    state.counters["ARL1"] = figures.outOfControl.arl.value;
    state.counters["bound"] = figures.inControl.arl.error() / figures.inControl.arl.value;
}

void search(benchmark::State& state, const Search& s, int threads) {
    LimitSettings settings;
    settings.threads = threads;
    LimitSolution solution;
    for (auto _ : state) {
        solution = solveLimit(s.parameters, s.goal, settings);
        benchmark::DoNotOptimize(solution.evaluations);
    }
    if (solution.outcome != LimitOutcome::Found) state.SkipWithError("no limit found");
    state.counters["distance"] = solution.distance;
    state.counters["figure"] = solution.chosen.figure.value;
    state.counters["evaluations"] = solution.evaluations;
    state.counters["rounds"] = solution.rounds;
}

void registerAll() {
    for (const NamedDesign& design : Classic) {
        const std::string name = std::string("ClassicRunLengths/") + design.name;
        benchmark::RegisterBenchmark(name.c_str(), classic, design.parameters)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (const Search& s : Searches) {
        for (const int threads : {cores, 1}) {
            const std::string name = std::string("SolveLimit/") + s.name + "/threads:" + std::to_string(threads);
            benchmark::RegisterBenchmark(name.c_str(), search, s, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1);
            if (cores == 1) break;
        }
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
