// Whole studies of 10,000 runs by the reference engine and by the fast engine, from the same
// generator state, at several numbers of trials per observation; and the pieces of the fast
// engine on their own. "time_per_trial" is the time per Bernoulli trial drawn (n: nanoseconds,
// p: picoseconds); "sum_arithmetic" the fast engine's choice for the study (0 exact integers,
// 1 doubles, 2 integers rounded once, 3 long double); "peak_rss_MiB" the process's resident-memory
// high-water mark after the benchmark.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "random/uniform.h"
#include "sim/cusum_step.h"
#include "sim/fast_engine.h"
#include "sim/reference_engine.h"
#include "sim/success_count.h"
#include "sim/success_tables.h"

namespace pagebin {
namespace {

constexpr std::int32_t StudyRuns = 10000;
constexpr std::uint32_t StudySeed = 0x58E500;  // the state after seeding at noon

// FastColdTables: the fast engine with its tables dropped before each study, so that a study
// that moves to the tables builds them, as in a process that runs one study.
enum class Engine { Reference, Fast, FastColdTables };
enum class Limits { Dyadic, Decimal };

// A study watching for a rise of one standard deviation per observation from theta = 0.3 after
// tau = 50, with K = mean +- sd / 2 and h = +-4 sd, in quarters or in tenths.
SimulationParameters benchmarkStudy(std::int32_t trials, Limits limits) {
    const double n = trials;
    const double mean = 0.3 * n;
    const double sd = std::sqrt(n * 0.3 * 0.7);
    const double grid = limits == Limits::Dyadic ? 4.0 : 10.0;
    const auto onGrid = [grid](double value) { return std::round(value * grid) / grid; };
    SimulationParameters p;
    p.runs = StudyRuns;
    p.thetaBefore = 0.3;
    p.thetaAfter = 0.3 + sd / n;
    p.trials = trials;
    p.kPlus = onGrid(mean + sd / 2);
    p.hPlus = onGrid(4 * sd);
    p.kMinus = onGrid(mean - sd / 2);
    p.hMinus = onGrid(-4 * sd);
    p.tau = 50;
    return p;
}

double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void wholeStudy(benchmark::State& state, Engine engine, Limits limits) {
    const SimulationParameters p = benchmarkStudy(static_cast<std::int32_t>(state.range(0)), limits);
    std::int64_t trialsDrawn = 0;
    const bool fast = engine != Engine::Reference;
    for (auto _ : state) {
        if (engine == Engine::FastColdTables) {
            state.PauseTiming();
            provideSuccessTables(1, 2, fillSuccessTablesPortable);  // in place of the study's tables
            state.ResumeTiming();
        }
        randomState = StudySeed;
        if (fast) prepareStudy(p, defaultEngineSettings(p));
        std::int64_t observations = 0;
        for (std::int32_t run = 0; run < p.runs; ++run) {
            observations += fast ? simulateRun(p) : simulateRunReference(p);
        }
        benchmark::DoNotOptimize(observations);
        trialsDrawn += observations * p.trials;
    }
    state.counters["time_per_trial"] =
        benchmark::Counter(static_cast<double>(trialsDrawn), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (fast) state.counters["sum_arithmetic"] = static_cast<double>(preparedSumArithmetic());
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}

void countByLanes(benchmark::State& state, LaneCounter counter) {
    const auto draws = static_cast<std::int32_t>(state.range(0));
    const std::uint32_t threshold = successThreshold(0.3);
    std::uint32_t seed = StudySeed;
    for (auto _ : state) {
        benchmark::DoNotOptimize(counter(seed, draws, threshold));
        seed = (seed + 1) & RandomModulusMask;
    }
    state.counters["time_per_trial"] = benchmark::Counter(static_cast<double>(state.iterations()) * draws,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void buildTables(benchmark::State& state, SuccessTableFiller filler) {
    std::uint32_t threshold = 1000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(provideSuccessTables(threshold, threshold + 1, filler));
        threshold += 2;  // a threshold not built yet
    }
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}

void registerAll() {
    for (const auto& [name, limits] : {std::pair{"Dyadic", Limits::Dyadic}, std::pair{"Decimal", Limits::Decimal}}) {
        for (const auto& [engineName, engine] :
             {std::pair{"Reference", Engine::Reference}, std::pair{"Fast", Engine::Fast}}) {
            const std::string title = std::string("Study") + name + "/" + engineName;
            benchmark::RegisterBenchmark(title.c_str(), wholeStudy, engine, limits)
                ->Arg(1)
                ->Arg(20)
                ->Arg(1000)
                ->Unit(benchmark::kMillisecond);
        }
        const std::string title = std::string("Study") + name + "/FastColdTables";
        benchmark::RegisterBenchmark(title.c_str(), wholeStudy, Engine::FastColdTables, limits)
            ->Arg(1000)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("CountByLanes/Portable", countByLanes, countSuccessesPortable)
        ->Arg(20)
        ->Arg(1000)
        ->Arg(LaneChunkDraws);
    if (avx2Supported()) {
        benchmark::RegisterBenchmark("CountByLanes/Avx2", countByLanes, countSuccessesAvx2)
            ->Arg(20)
            ->Arg(1000)
            ->Arg(LaneChunkDraws);
    }
    benchmark::RegisterBenchmark("BuildTwoTables/Portable", buildTables, fillSuccessTablesPortable)
        ->Unit(benchmark::kMillisecond);
    if (avx2Supported()) {
        benchmark::RegisterBenchmark("BuildTwoTables/Avx2", buildTables, fillSuccessTablesAvx2)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace
}  // namespace pagebin

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    pagebin::registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
