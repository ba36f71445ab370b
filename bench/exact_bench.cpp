// The exact stopping-time distribution of typical designs (Google Benchmark), on one thread and on
// every core: the time of one whole computation, the size of its chain ("pairs_made",
// "live_pairs", "observations"), its largest error bound ("bound"), the chain's own storage
// ("chain_MiB") and the process's resident-memory high-water mark after it ("peak_rss_MiB"). The
// designs are registered from the smallest chain to the largest, so that each high-water mark is
// the one of its own design. Last, the speed-up from one thread to eight (or to every core, when
// fewer) on the largest designs, beside the most that the machine gives eight computations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/named_design.h"
#include "exact/design_outcome.h"
#include "exact/stopping_time.h"
#include "host/host.h"

namespace pagebin::exact {
namespace {

// Dyadic K and h keep the sums on a lattice; decimal ones round differently along different
// paths, and every rounding variant is a state of its own.
const NamedDesign Designs[] = {
    {"n5/dyadic/tau1", schemeOf(0.3, 0.5, 5, 2, 3, 1, -3, 1)},
    {"n1/dyadic/tau10", schemeOf(0.25, 0.5, 1, 0.5, 2.5, 0.125, -1, 10)},
    {"n20/dyadic/tau50", schemeOf(0.1, 0.2, 20, 2.5, 4, 1.5, -4, 50)},
    {"n100/dyadic/tau1", schemeOf(0.5, 0.6, 100, 52.5, 10, 47.5, -10, 1)},
    {"n100/dyadic/tau10", schemeOf(0.3, 0.4, 100, 32.5, 12, 27.5, -12, 10)},
    {"n20/dyadic-wide/tau50", schemeOf(0.1, 0.15, 20, 2.75, 6.5, 1.25, -6.5, 50)},
    {"n1000/dyadic/tau500", schemeOf(0.5, 0.55, 1000, 525, 50, 475, -50, 500)},
    {"n1/decimal/tau50", schemeOf(0.2, 0.4, 1, 0.7, 2.1, 0.1, -1.3, 50)},
    {"n5/decimal/tau10", schemeOf(0.3, 0.5, 5, 1.9, 3.1, 1.1, -2.9, 10)},
    {"n20/decimal/tau10", schemeOf(0.1, 0.2, 20, 2.7, 4.3, 1.3, -3.7, 10)},
    {"n10/decimal/tau20", schemeOf(0.1, 0.2, 10, 1.3, 3.1, 0.7, -3.3, 20)},
    {"n100/decimal/tau50", schemeOf(0.3, 0.4, 100, 32.3, 12.1, 27.7, -12.1, 50)},
    {"n200/decimal/tau100", schemeOf(0.02, 0.04, 200, 5.3, 10, 2.5, -8, 100)},
    {"n100/decimal-one-sided/tau0", schemeOf(0.1, 0.1, 100, 12.3, 9.65, 1.5, -1e300, 0)},
    {"n50/decimal/tau200", schemeOf(0.02, 0.04, 50, 1.4, 4.5, 0.6, -6.3, 200)},
    {"n1000/decimal/tau500", schemeOf(0.01, 0.02, 1000, 14.3, 20.7, 6.1, -19.3, 500)},
    {"n1000/decimal-wide/tau500", schemeOf(0.02, 0.03, 1000, 24.7, 30.3, 15.1, -30.7, 500)},
    {"n50/decimal-300k/tau200", schemeOf(0.05, 0.1, 50, 3.53, 9.7, 1.47, -9.3, 200)},
    {"n20/decimal-1M/tau100", schemeOf(0.2, 0.25, 20, 4.43, 9.3, 3.57, -9.9, 100)},
};

void wholeComputation(benchmark::State& state, const SimulationParameters& p, int threads) {
    ChainSettings settings;
    settings.threads = threads;
    settings.processors = host::processorCount();
    settings.maxMemoryBytes = std::int64_t{8} << 30;
    StoppingTimeDistribution d;
    for (auto _ : state) {
        d = exactStoppingTime(p, settings, {});
        benchmark::DoNotOptimize(d.stopProbability.data());
    }
    if (d.status != ChainStatus::Computed) state.SkipWithError("over the memory limit");
    const OperatingCharacteristics c = operatingCharacteristics(d, p.tau);
    state.counters["pairs_made"] = static_cast<double>(d.statePairs);
    state.counters["live_pairs"] = static_cast<double>(d.maxLivePairs);
    state.counters["observations"] = d.observations;
    state.counters["bound"] = std::max({c.pfa.error(), c.censored.error(), c.cedDefined ? c.ced.error() : 0.0});
    state.counters["chain_MiB"] = static_cast<double>(d.memoryBytes) / 1048576.0;
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}

// The speed-up from one thread to `threads` on a large design, as runs one after the other: the
// machine's speed drifts by more over a minute than the counts differ in one round. Each round
// times one thread, `threads` threads, and `threads` one-thread computations side by side, which
// shows what the machine itself gives: the work of `threads` computations done in the time they
// take together, against one alone ("ceiling"). The copies slow each other through the caches
// and the memory they share, and so do a chain's threads: a chain that shared its work out
// perfectly would come near the ceiling, a little above it as its threads share the pairs. The
// median of the rounds' ratios ("speed_up", "ceiling"), and the median time of each count.
void speedUp(benchmark::State& state, const SimulationParameters& p, int threads) {
    constexpr int Rounds = 3;
    bool computed = true;
    const auto settingsFor = [](int count) {
        ChainSettings settings;
        settings.threads = count;
        settings.processors = host::processorCount();
        settings.maxMemoryBytes = std::int64_t{8} << 30;
        return settings;
    };
    const auto milliseconds = [](const auto& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto end = std::chrono::steady_clock::now();
        return std::chrono::duration<double, std::milli>(end - start).count();
    };
    const auto compute = [&](int count) {
        computed = exactStoppingTime(p, settingsFor(count), {}).status == ChainStatus::Computed && computed;
    };
    const auto sideBySide = [&] {
        std::vector<std::thread> copies;
        std::vector<ChainStatus> statuses(static_cast<std::size_t>(threads));
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            copies.emplace_back([&, i] { statuses[i] = exactStoppingTime(p, settingsFor(1), {}).status; });
        }
        for (std::thread& copy : copies) copy.join();
        for (const ChainStatus status : statuses) computed = computed && status == ChainStatus::Computed;
    };
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::vector<double> one;
    std::vector<double> many;
    std::vector<double> copies;
    std::vector<double> ratios;
    std::vector<double> ceilings;
    for (auto _ : state) {
        for (int i = 0; i < Rounds; ++i) {
            one.push_back(milliseconds([&] { compute(1); }));
            many.push_back(milliseconds([&] { compute(threads); }));
            copies.push_back(milliseconds(sideBySide));
            ratios.push_back(one.back() / many.back());
            ceilings.push_back(threads * one.back() / copies.back());
        }
    }
    if (!computed) state.SkipWithError("over the memory limit");
    state.counters["one_thread_ms"] = median(one);
    state.counters["threads_ms"] = median(many);
    state.counters["side_by_side_ms"] = median(copies);
    state.counters["speed_up"] = median(ratios);
    state.counters["ceiling"] = median(ceilings);
}

// A sweep of 20 values of P1 from 0.025 to 0.101 on a decimal design with N = 50 and P0 = 0.02,
// on every core.
void sweepOfTheChange(benchmark::State& state) {
    std::vector<Design> designs;
    for (int i = 0; i < 20; ++i) {
        designs.push_back({schemeOf(0.02, 0.025 + 0.004 * i, 50, 1.4, 4.5, 0.6, -6.3, 200)});
    }
    ComputeSettings settings;
    settings.chain.threads = settings.chain.processors = host::processorCount();
    settings.chain.maxMemoryBytes = std::int64_t{8} << 30;
    for (auto _ : state) benchmark::DoNotOptimize(computedSweep(designs, settings, {}));
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}

void registerAll() {
    const int cores = host::processorCount();
    for (const NamedDesign& design : Designs) {
        std::vector<int> counts{1, std::min(8, cores), cores};
        counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
        for (const int threads : counts) {
            const std::string name = std::string("Exact/") + design.name + "/threads:" + std::to_string(threads);
            benchmark::RegisterBenchmark(name.c_str(), wholeComputation, design.parameters, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::RegisterBenchmark("Sweep/n50/decimal/tau200/theta-after:20", sweepOfTheChange)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // The largest designs, whose chains are worth sharing out.
    for (const NamedDesign& design : std::span(Designs).last(3)) {
        const int threads = std::min(8, cores);
        const std::string name = std::string("SpeedUp/") + design.name + "/threads:" + std::to_string(threads);
        benchmark::RegisterBenchmark(name.c_str(), speedUp, design.parameters, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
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
