// One CUSUM run: the stop rules at their edges, the change point, the cut-off at 5000 and the
// one draw consumed per trial.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <limits>
#include <utility>

#include "errors/fatal.h"
#include "errors/interrupt.h"
#include "random/uniform.h"
#include "sim/cusum_step.h"
#include "sim/fast_engine.h"
#include "sim/reference_engine.h"

namespace pagebin {
namespace {

// The plain engine and the fast one must agree on every edge of the stop rules.
using Engine = std::int32_t (*)(const SimulationParameters&);
constexpr Engine Engines[] = {simulateRunReference, simulateRun};

// The generator state after n further steps, stepped one at a time.
std::uint32_t stateAfterSteps(std::uint32_t state, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) state = (state * 16598013u + 12820163u) % (1u << 24);
    return state;
}

SimulationParameters quietScheme() { return schemeOf(0.0, 0.0, 1, 0.0, 1e300, 0.0, -1e300, 0); }

TEST(CusumRun, StopRulesAtTheirEdges) {
    struct Row {
        const char* name;
        double thetaBefore;
        double thetaAfter;
        std::int32_t trials;
        double kPlus, hPlus, kMinus, hMinus;
        std::int32_t tau;
        std::int32_t expected;
    };
    const Row rows[] = {
        // every trial succeeds: S+ = t, equal to h+ at t = 3 is no alarm
        {"upper sum equal to its limit", 1.0, 1.0, 1, 0.0, 3.0, 0.0, -1e300, 0, 4},
        {"theta above one always succeeds", 7.5, 7.5, 1, 0.0, 3.0, 0.0, -1e300, 0, 4},
        // no trial succeeds: S- = -t, equal to h- at t = 3 is no alarm
        {"lower sum equal to its limit", 0.0, 0.0, 1, 0.0, 1e300, 1.0, -3.0, 0, 4},
        {"theta below zero never succeeds", -2.0, -2.0, 1, 0.0, 1e300, 1.0, -3.0, 0, 4},
        {"positive lower limit stops at once", 0.5, 0.5, 5, 0.5, 1e300, 0.5, 1e-300, 0, 1},
        {"zero lower limit: first negative sum", 0.0, 0.0, 1, 0.0, 1e300, 0.25, 0.0, 0, 1},
        {"zero lower limit never crossed", 1.0, 1.0, 1, 0.0, 1e300, 0.0, 0.0, 0, 5000},
        {"no alarm runs to the cut-off", 0.5, 0.5, 3, 1.5, 1e300, 1.5, -1e300, 0, 5000},
        {"alarm on the last observation", 0.0, 0.0, 1, -1.0, 4999.5, 0.0, -1e300, 0, 5000},
        // before the change nothing succeeds, after it everything does
        {"change after tau", 0.0, 1.0, 1, 0.5, 0.0, 0.0, -1e300, 7, 8},
        {"tau zero uses theta after at once", 0.0, 1.0, 1, 0.5, 0.0, 0.0, -1e300, 0, 1},
        {"negative tau uses theta after at once", 0.0, 1.0, 1, 0.5, 0.0, 0.0, -1e300, -40, 1},
        {"tau at the cut-off never changes", 0.0, 1.0, 1, 0.5, 0.0, 0.0, -1e300, 5000, 5000},
        {"tau beyond the cut-off", 0.0, 1.0, 1, 0.5, 0.0, 0.0, -1e300, 6000, 5000},
        // twenty trials: observations counted in batches, which end at tau and at the cut-off
        {"twenty trials run to the cut-off", 0.5, 0.5, 20, 20.0, 1.0, 0.0, -1.0, 0, 5000},
        {"twenty trials, tau inside a batch", 0.5, 0.5, 20, 20.0, 1.0, 0.0, -1.0, 4997, 5000},
        {"twenty trials, tau beyond the cut-off", 0.5, 0.5, 20, 20.0, 1.0, 0.0, -1.0, 6000, 5000},
        {"twenty trials, decimal limits", 0.5, 0.5, 20, 20.1, 1.1, -0.1, -1.1, 4997, 5000},
        {"twenty trials alarm on the last observation", 1.0, 1.0, 20, 19.0, 4999.5, 0.0, -1e300, 0, 5000},
        // no trials: successes are always 0
        {"no trials, negative reference value", 1.0, 1.0, 0, -1.0, 2.5, 0.0, -1e300, 0, 3},
        {"negative trials, positive lower reference", 1.0, 1.0, -5, 0.0, 1e300, 2.0, -5.0, 0, 3},
    };
    for (const Row& row : rows) {
        const SimulationParameters p = schemeOf(row.thetaBefore, row.thetaAfter, row.trials, row.kPlus, row.hPlus,
                                                row.kMinus, row.hMinus, row.tau);
        for (Engine engine : Engines) {
            randomState = RandomInitialState;
            EXPECT_EQ(engine(p), row.expected) << row.name;
            const std::int64_t draws = std::int64_t{row.expected} * (row.trials > 0 ? row.trials : 0);
            EXPECT_EQ(randomState, stateAfterSteps(RandomInitialState, draws)) << row.name;
        }
    }
}

TEST(CusumRun, SumsKeepTheSixtyFourBitIntermediate) {
    // 1 - 2^-60 is exact with a 64-bit significand but rounds to 1 in double.
    EXPECT_EQ(cusumStep(1.0, 0x1p-60, -1.0, true), -0x1p-60);
    EXPECT_EQ(cusumStep(3.0, 0.5, 0.25, false), 2.75);
}

TEST(CusumRun, SumLeavingTheDoubleRangeIsOverflow) {
    SimulationParameters upper = quietScheme();
    upper.trials = 0;
    upper.kPlus = -DBL_MAX;
    upper.hPlus = DBL_MAX;
    SimulationParameters lower = quietScheme();
    lower.trials = 0;
    lower.kMinus = DBL_MAX;
    lower.hMinus = -DBL_MAX;
    for (Engine engine : Engines) {
        for (const auto& [p, site] : {std::pair{upper, FaultSite::UpperSum}, std::pair{lower, FaultSite::LowerSum}}) {
            try {
                engine(p);
                FAIL() << "no fatal condition";
            } catch (const FatalCondition& condition) {
                EXPECT_EQ(condition.number, ErrorNumber::Overflow);
                EXPECT_EQ(condition.site, site);
            }
        }
    }
}

TEST(CusumRun, TrialCounterOverflowsAfterTheFirstObservation) {
    SimulationParameters p = quietScheme();
    p.trials = std::numeric_limits<std::int32_t>::max();
    randomState = RandomInitialState;
    try {
        simulateRun(p);
        FAIL() << "no fatal condition";
    } catch (const FatalCondition& condition) {
        EXPECT_EQ(condition.number, ErrorNumber::Overflow);
        EXPECT_EQ(condition.site, FaultSite::TrialCounter);
    }
    // 2^31 - 1 draws: one short of 128 whole periods.
    EXPECT_EQ(randomState, stateAfterSteps(RandomInitialState, (1 << 24) - 1));
}

TEST(CusumRun, PendingBreakStopsTheRun) {
    for (Engine engine : Engines) {
        pendingInterrupt.store(BreakRequested);
        EXPECT_THROW(engine(quietScheme()), BreakCondition);
        EXPECT_EQ(pendingInterrupt.load(), 0);
    }
}

}  // namespace
}  // namespace pagebin
