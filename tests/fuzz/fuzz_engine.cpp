// Fuzz target: the fast engine against the trial-by-trial reference on a few runs of an arbitrary
// study of up to 100 trials an observation, with arbitrary engine settings: the same stopping
// times, the same generator state after each run and the same fatal condition.
//
// Input, byte by byte (zeros once it runs out):
//   trials: byte % 101, or 1 when byte 0 is odd (the one-trial studies take their own path);
//   theta before and after: 16 bits each over [-0.1, 1.1), so that 0, 1 and beyond both occur
//     through the clamp of the threshold;
//   K+, h+, K-, h-: one style byte each and 16 bits of value, signed: a multiple of 1/4, of 1/10
//     or of 1/3, or any finite double, from 8 more bytes;
//   tau: 16 bits, 0 .. 6000;
//   settings: the lane code, tables at once (from 64 trials) or never, and 0, 1, 5 or the
//     default number of sum values of the one-trial blocks;
//   the starting generator state (24 bits) and the runs, 1 .. 4.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "errors/fatal.h"
#include "fuzz/fuzz_check.h"
#include "random/uniform.h"
#include "sim/fast_engine.h"
#include "sim/reference_engine.h"
#include "sim/success_count.h"

namespace pagebin::fuzz {
namespace {

struct Outcome {
    std::vector<std::int32_t> stopTimes;
    std::vector<std::uint32_t> states;
    std::optional<FaultSite> fatalSite;
};

using RunFunction = std::int32_t (*)(const SimulationParameters&);

Outcome runStudy(RunFunction run, const SimulationParameters& p, int runs, std::uint32_t start) {
    Outcome outcome;
    randomState = start;
    try {
        for (int i = 0; i < runs; ++i) {
            outcome.stopTimes.push_back(run(p));
            outcome.states.push_back(randomState);
        }
    } catch (const FatalCondition& condition) {
        check(condition.number == ErrorNumber::Overflow, "a run's fatal condition is Overflow");
        outcome.fatalSite = condition.site;
        outcome.states.push_back(randomState);
    }
    return outcome;
}

double probability(ByteReader& input) { return -0.1 + 1.2 * static_cast<double>(input.unsignedValue(2)) / 65536.0; }

double limitValue(ByteReader& input) {
    const std::uint8_t style = input.byte();
    const auto value = static_cast<double>(static_cast<std::int16_t>(input.unsignedValue(2)));
    switch (style % 4) {
        case 0: return value / 4.0;
        case 1: return value / 10.0;
        case 2: return value / 3.0;
        default: {
            const double any = std::bit_cast<double>(input.unsignedValue(8));
            return std::isfinite(any) ? any : 0.0;  // the dialogue gives no infinity nor NaN
        }
    }
}

}  // namespace
}  // namespace pagebin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pagebin;
    using namespace pagebin::fuzz;
    ByteReader input(data, size);
    const std::uint8_t first = input.byte();
    SimulationParameters p;
    p.trials = (first & 1) != 0 ? 1 : input.byte() % 101;
    p.thetaBefore = probability(input);
    p.thetaAfter = probability(input);
    p.kPlus = limitValue(input);
    p.hPlus = limitValue(input);
    p.kMinus = limitValue(input);
    p.hMinus = limitValue(input);
    p.tau = static_cast<std::int32_t>(input.unsignedValue(2) % 6001);
    const std::uint8_t choice = input.byte();
    EngineSettings settings = defaultEngineSettings(p);
    if ((choice & 1) == 0 || !avx2Supported()) settings.laneCode = LaneCode::Portable;
    settings.tableSwitchDraws = (choice & 2) != 0 ? 0 : std::numeric_limits<std::int64_t>::max();
    const std::uint32_t blockValues[] = {0, 1, 5, settings.blockSumValues};
    settings.blockSumValues = blockValues[(choice >> 2) & 3];
    const auto start = static_cast<std::uint32_t>(input.unsignedValue(3)) & RandomModulusMask;
    const int runs = 1 + input.byte() % 4;

    const Outcome reference = runStudy(simulateRunReference, p, runs, start);
    prepareStudy(p, settings);
    const Outcome fast = runStudy(simulateRun, p, runs, start);
    check(fast.stopTimes == reference.stopTimes, "the same stopping times");
    check(fast.states == reference.states, "the same generator state after each run");
    check(fast.fatalSite == reference.fatalSite, "the same fatal condition");
    return 0;
}
