// The fast engine against the trial-by-trial reference: its pieces (thresholds, jumps, cycle
// positions, lane and table counting, integer sums) against direct computation, and whole
// studies, stopping times, final generator state and fatal conditions, over a grid of trials,
// probabilities, change points and control parameters, with every lane code and counting mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "errors/fatal.h"
#include "errors/interrupt.h"
#include "random/uniform.h"
#include "sim/batch_count_avx2.h"
#include "sim/cusum_step.h"
#include "sim/fast_engine.h"
#include "sim/generator_jump.h"
#include "sim/integer_sums.h"
#include "sim/reference_engine.h"
#include "sim/success_count.h"
#include "sim/success_tables.h"
#include "sim/sum_states.h"

namespace pagebin {
namespace {

constexpr std::int64_t Period = std::int64_t{1} << 24;
constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();

std::uint32_t nextState(std::uint32_t state) { return (state * 16598013u + 12820163u) % (1u << 24); }

std::uint32_t stateAfterSteps(std::uint32_t state, std::int64_t steps) {
    for (std::int64_t i = 0; i < steps; ++i) state = nextState(state);
    return state;
}

std::int64_t successesStepByStep(std::uint32_t state, std::int64_t draws, std::uint32_t threshold) {
    std::int64_t successes = 0;
    for (std::int64_t i = 0; i < draws; ++i) {
        state = nextState(state);
        if (state < threshold) ++successes;
    }
    return successes;
}

// ---------------------------------------------------------------------------------------------
// The pieces

TEST(SuccessThreshold, CountsTheDrawsBelowTheProbability) {
    const double edge = 5242880.0 / 16777216.0;  // exactly a draw value, 0.3125
    const double probabilities[] = {
        0.0,
        -0.0,
        -0.25,
        1.0,
        1.5,
        0.5,
        1.0 / 3.0,
        edge,
        std::nextafter(edge, 0.0),
        std::nextafter(edge, 1.0),
        0x1p-24,
        std::nextafter(0x1p-24, 1.0),
        1e-300,
        1.0 - 0x1p-24,
        std::nextafter(1.0 - 0x1p-24, 1.0),
        std::nextafter(1.0, 0.0),
        0.02,
    };
    for (double theta : probabilities) {
        std::uint32_t below = 0;
        for (std::uint32_t k = 0; k < (1u << 24); ++k) {
            if (static_cast<double>(static_cast<float>(k) / 16777216.0f) < theta) ++below;
        }
        EXPECT_EQ(successThreshold(theta), below) << theta;
    }
}

TEST(GeneratorJump, EqualsSteppingOneDrawAtATime) {
    const std::int64_t stepCounts[] = {
        0, 1, 2, 31, 32, 33, 64, 1000, 1 << 20, Period - 1, Period, Period + 1000, 2 * Period + 999};
    for (std::uint32_t start : {0u, RandomInitialState, 0xFFFFFFu, 0x58E500u}) {
        for (std::int64_t steps : stepCounts) {
            EXPECT_EQ(applyJump(jumpOf(static_cast<std::uint64_t>(steps)), start), stateAfterSteps(start, steps))
                << start << " + " << steps;
        }
    }
}

TEST(GeneratorJump, PositionInTheCycleCountsTheStepsFromStateZero) {
    std::uint32_t state = 0;
    for (std::uint32_t position = 0; position < (1u << 24); ++position) {
        if (position % 4099 == 0 || position < 70 || position > (1u << 24) - 70) {
            ASSERT_EQ(cyclePosition(state), position);
            ASSERT_EQ(stateAtPosition(position), state);
        }
        state = nextState(state);
    }
    EXPECT_EQ(state, 0u);  // one whole period
}

struct NamedCounter {
    const char* name;
    LaneCounter counter;
};

std::vector<NamedCounter> laneCounters() {
    std::vector<NamedCounter> counters{{"portable", countSuccessesPortable}};
    if (avx2Supported()) counters.push_back({"avx2", countSuccessesAvx2});
    return counters;
}

const std::uint32_t Thresholds[] = {1, 1u << 23, 5592406, (1u << 24) - 1};

TEST(SuccessCounting, LanesCountTheStatesBelowTheThreshold) {
    std::vector<std::int32_t> drawCounts;
    for (std::int32_t draws = 0; draws <= 70; ++draws) drawCounts.push_back(draws);
    for (std::int32_t draws : {95, 96, 97, 100, 1000, 10000, LaneChunkDraws - 1, LaneChunkDraws})
        drawCounts.push_back(draws);
    for (std::uint32_t start : {0u, RandomInitialState, 0xFFFFFFu}) {
        for (std::uint32_t threshold : Thresholds) {
            for (std::int32_t draws : drawCounts) {
                const std::int64_t expected = successesStepByStep(start, draws, threshold);
                for (const NamedCounter& lanes : laneCounters()) {
                    ASSERT_EQ(lanes.counter(start, draws, threshold), expected)
                        << lanes.name << " state " << start << " draws " << draws << " threshold " << threshold;
                }
                if (draws <= LaneCount) {
                    ASSERT_EQ(countSuccessesOfFewDraws(start, draws, threshold), expected) << draws;
                }
            }
        }
    }
}

// Each observation of a batch against the step-by-step count of its own draws, for every
// observation size counted by batches, from two first states; and the batch's jumps to the state
// after each of its observations.
TEST(SuccessCounting, BatchesCountEachObservationOfTheirOwn) {
    std::vector<std::uint32_t> thresholds(std::begin(Thresholds), std::end(Thresholds));
    thresholds.push_back(0);
    thresholds.push_back(RandomPeriod);
    for (std::int32_t draws = 17; draws <= LaneCount; ++draws) {
        const BatchJumps jumps = batchJumpsOf(draws);
        for (const std::uint32_t state : {RandomInitialState, 0xFFFFFFu}) {
            for (int j = 0; j <= ObservationBatch; ++j) {
                ASSERT_EQ(applyJump(jumps.observations[j], state), stateAfterSteps(state, std::int64_t{j} * draws))
                    << "draws " << draws << ", after " << j << " observations";
            }
            for (const std::uint32_t threshold : thresholds) {
                for (int j = 0; j < ObservationBatch; ++j) {
                    const std::uint32_t start = stateAfterSteps(state, std::int64_t{j} * draws);
                    const std::int64_t expected = successesStepByStep(start, draws, threshold);
                    ASSERT_EQ((PortableBatchCount{jumps, state, threshold}(j)), expected)
                        << "portable, draws " << draws << " observation " << j;
                    if (!avx2Supported()) continue;
                    const std::int32_t avx2 = draws <= 24 ? Avx2BatchCount<3>{jumps, state, threshold}(j)
                                                          : Avx2BatchCount<4>{jumps, state, threshold}(j);
                    ASSERT_EQ(avx2, expected) << "avx2, draws " << draws << " observation " << j;
                }
            }
        }
    }
}

// Two tables filled in one walk cut into stretches of an odd number of words, each bit against
// the state at its position and each count against the bits before it.
TEST(SuccessCounting, PortableFillerMarksTheStatesOfTheCycleBelowTheThreshold) {
    const std::uint32_t thresholds[] = {5592406, 1};
    const auto first = std::make_unique<SuccessTable>();
    const auto second = std::make_unique<SuccessTable>();
    first->threshold = thresholds[0];
    second->threshold = thresholds[1];
    fillSuccessTables(*first, second.get(), fillSuccessTablesPortable, 7);
    const SuccessTable* filled[] = {first.get(), second.get()};
    for (int t = 0; t < 2; ++t) {
        const SuccessTable& table = *filled[t];
        std::uint32_t state = 0;
        std::uint32_t below = 0;
        for (std::uint32_t position = 0; position < (1u << 24); ++position) {
            if (position % 64 == 0) {
                ASSERT_EQ(table.belowBefore[position / 64], below) << position;
            }
            const bool success = state < thresholds[t];
            ASSERT_EQ((table.below[position / 64] >> (position % 64)) & 1u, success ? 1u : 0u) << position;
            below += success ? 1 : 0;
            state = nextState(state);
        }
        EXPECT_EQ(below, thresholds[t]);
    }
}

bool sameTables(const SuccessTable& a, const SuccessTable& b) {
    return std::equal(a.below, a.below + SuccessTableWords, b.below) &&
           std::equal(a.belowBefore, a.belowBefore + SuccessTableWords, b.belowBefore);
}

// One table and two in one walk, each as the portable filler makes it in one stretch, whether
// the walk is cut into stretches or not.
TEST(SuccessCounting, Avx2FillerEqualsThePortableOne) {
    if (!avx2Supported()) GTEST_SKIP() << "no AVX2 on this processor";
    const auto portable = std::make_unique<SuccessTable>();
    const auto avx2 = std::make_unique<SuccessTable>();
    const auto avx2Second = std::make_unique<SuccessTable>();
    for (std::uint32_t threshold : Thresholds) {
        portable->threshold = threshold;
        avx2->threshold = threshold;
        avx2Second->threshold = (1u << 24) - threshold;
        fillSuccessTables(*portable, nullptr, fillSuccessTablesPortable, 1);
        fillSuccessTables(*avx2, nullptr, fillSuccessTablesAvx2, 1);
        EXPECT_TRUE(sameTables(*avx2, *portable)) << threshold << " alone";
        fillSuccessTables(*avx2Second, avx2.get(), fillSuccessTablesAvx2, 8);
        EXPECT_TRUE(sameTables(*avx2, *portable)) << threshold << " as the second of two";
        portable->threshold = avx2Second->threshold;
        fillSuccessTables(*portable, nullptr, fillSuccessTablesPortable, 1);
        EXPECT_TRUE(sameTables(*avx2Second, *portable)) << avx2Second->threshold << " as the first of two";
    }
}

// Requests in turn: a table built for a threshold is kept while a later request names it.
TEST(SuccessCounting, TablesAreKeptForTheThresholdsStillAskedFor) {
    struct Request {
        std::uint32_t first;
        std::uint32_t second;
        bool firstKept;
        bool secondKept;
    };
    const Request requests[] = {
        {1000, 2000, false, false}, {2000, 1000, true, true}, {2000, 3000, true, false}, {4000, 3000, false, true},
        {5000, 5000, false, false}, {0, 5000, false, true},   {6000, 0, false, false},   {6000, 7000, true, false},
    };
    const SuccessTable* lastFirst = nullptr;
    const SuccessTable* lastSecond = nullptr;
    std::uint32_t lastThresholds[2] = {0, 0};
    for (const Request& request : requests) {
        const SuccessTablePair tables = provideSuccessTables(request.first, request.second, fillSuccessTablesPortable);
        const auto check = [&](const SuccessTable* table, std::uint32_t threshold, bool kept) {
            if (threshold == 0) {
                EXPECT_EQ(table, nullptr);
                return;
            }
            ASSERT_NE(table, nullptr) << threshold;
            EXPECT_EQ(table->threshold, threshold);
            // Every state of the cycle once: the threshold's number of successes in all.
            EXPECT_EQ(table->belowBefore[SuccessTableWords - 1] + bitsSet(table->below[SuccessTableWords - 1]),
                      threshold);
            const SuccessTable* before = threshold == lastThresholds[0]   ? lastFirst
                                         : threshold == lastThresholds[1] ? lastSecond
                                                                          : nullptr;
            EXPECT_EQ(before == table, kept) << threshold;
        };
        check(tables.first, request.first, request.firstKept);
        check(tables.second, request.second, request.secondKept);
        lastFirst = tables.first;
        lastSecond = tables.second;
        lastThresholds[0] = request.first;
        lastThresholds[1] = request.second;
    }
}

// Longer than a chunk of the lanes and than the generator's period: the stretches longer than
// the period only for one start and one threshold, as their direct count takes long.
TEST(SuccessCounting, LongObservationsByLanesAndByTables) {
    const std::int64_t drawCounts[] = {0,
                                       1,
                                       63,
                                       64,
                                       1000,
                                       LaneChunkDraws + 1,
                                       3 * LaneChunkDraws + 17,
                                       Period - 1,
                                       Period,
                                       Period + 1000,
                                       2 * Period + 999};
    for (std::uint32_t threshold : {1u, 5592406u, (1u << 24) - 1}) {
        const SuccessTable& table = *provideSuccessTables(threshold, 0, fillSuccessTablesPortable).first;
        for (std::uint32_t start : {0u, 0x58E500u, 0xFFFFFFu}) {
            for (std::int64_t draws : drawCounts) {
                if (draws > 4 * LaneChunkDraws && (start != 0x58E500u || threshold != 5592406u)) continue;
                const std::int64_t expected = successesStepByStep(start, draws, threshold);
                for (const NamedCounter& lanes : laneCounters()) {
                    EXPECT_EQ(countSuccessesByLanes(lanes.counter, start, draws, threshold), expected)
                        << lanes.name << " " << draws;
                }
                EXPECT_EQ(successesFromTable(table, cyclePosition(start), draws), expected) << "table " << draws;
            }
        }
    }
}

TEST(SuccessCounting, PendingBreakEndsAHugeObservation) {
    for (const NamedCounter& lanes : laneCounters()) {
        pendingInterrupt.store(BreakRequested);
        EXPECT_THROW(countSuccessesByLanes(lanes.counter, 0, 2 * Period + 999, 5592406), BreakCondition) << lanes.name;
        EXPECT_EQ(pendingInterrupt.load(), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Integer sums

SimulationParameters limitsOnly(std::int32_t trials, double kPlus, double hPlus, double kMinus, double hMinus) {
    return schemeOf(0.5, 0.5, trials, kPlus, hPlus, kMinus, hMinus, 0);
}

// A sum that counts the successes and alarms above 2: its moves over blocks of four outcomes
// (the first observation the highest bit), the values numbered as they first occur, and no new
// value past the limit.
TEST(SumStates, MovesFollowTheUpdateAndKeepToTheLimit) {
    const auto step = [](std::uint64_t value, std::int64_t successes) {
        return value + static_cast<std::uint64_t>(successes);
    };
    const auto alarms = [](std::uint64_t value) { return value > 2; };
    SumStates states;
    struct Row {
        std::uint32_t moves;  // of the value reached by the rows before
        std::uint32_t outcomes;
        std::uint32_t move;
    };
    const Row rows[] = {
        {0, 0b0000, 0},                                     // stays at 0, value 0
        {0, 0b0100, (1 * BlockOutcomes) << MoveAlarmBits},  // to 1, the first new value
        {0, 0b1011, 4},                                     // the third success at the fourth observation
        {0, 0b1110, 3},
        {BlockOutcomes, 0b1000, (2 * BlockOutcomes) << MoveAlarmBits},  // 1 to 2
        {BlockOutcomes, 0b1100, 2},
        {2 * BlockOutcomes, 0b0001, 4},
        {0, 0b0101, (2 * BlockOutcomes) << MoveAlarmBits},  // to 2, already numbered
    };
    for (const Row& row : rows) {
        EXPECT_EQ(findMove(states, row.moves, row.outcomes, 3, step, alarms), row.move) << row.outcomes;
        EXPECT_EQ(states.moves[row.moves + row.outcomes], row.move);
    }
    EXPECT_EQ(states.values, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(valueAt(states, nextMoves((2 * BlockOutcomes) << MoveAlarmBits)), 2u);
    // A fourth value, 5, is one too many.
    const auto halfStep = [](std::uint64_t value, std::int64_t successes) {
        return value + static_cast<std::uint64_t>(successes) * 5;
    };
    const auto never = [](std::uint64_t) { return false; };
    EXPECT_EQ(findMove(states, 0, 0b0001, 3, halfStep, never), BeyondMove);
    EXPECT_EQ(states.moves[0b0001], BeyondMove);
    EXPECT_EQ(states.values.size(), 3u);
    EXPECT_EQ(findMove(states, 0, 0b0000, 3, halfStep, never), 0u);
}

TEST(IntegerSums, ArithmeticFollowsTheUnitAndTheBounds) {
    struct Row {
        const char* name;
        SimulationParameters p;
        SumArithmetic expected;
    };
    const Row rows[] = {
        {"quarters", limitsOnly(10, 3.75, 4.0, 2.25, -4.0), SumArithmetic::Exact},
        {"whole numbers, no upper limit", limitsOnly(1000, 20.0, 1e300, 20.0, -1e300), SumArithmetic::Exact},
        {"no trials", limitsOnly(0, 0.5, 2.5, 0.25, -2.5), SumArithmetic::Exact},
        {"tenths, every difference a double", limitsOnly(20, 10.0, 5.0, 9.9, -5.0), SumArithmetic::Doubles},
        {"tenths, lower sum successes first", limitsOnly(1, 0.55, 3.5, 0.15, -3.0), SumArithmetic::Doubles},
        {"tenths, lower reference value above 1/2", limitsOnly(1, 0.55, 3.5, 0.65, -3.0), SumArithmetic::Doubles},
        {"tenths, upper difference not a double", limitsOnly(20, 0.1, 5.0, 0.1, -5.0), SumArithmetic::RoundedOnce},
        {"tenths, lower sum of K above 1/2", limitsOnly(20, 19.9, 5.0, 0.6, -5.0), SumArithmetic::RoundedOnce},
        {"tenths, many trials", limitsOnly(1000, 0.1, 5.0, 0.1, -5.0), SumArithmetic::LongDouble},
        {"unit below 2^-60", limitsOnly(5, 0x1p-70, 1.0, 0.0, -1.0), SumArithmetic::LongDouble},
        {"reference value near the top of the range", limitsOnly(5, 1e300, 1.0, 0.0, -1.0), SumArithmetic::LongDouble},
        {"sum that overflows", limitsOnly(5, 0.0, DBL_MAX, 0x1p1023, -DBL_MAX), SumArithmetic::LongDouble},
    };
    for (const Row& row : rows) EXPECT_EQ(planSums(row.p).arithmetic, row.expected) << row.name;
}

// A sum value in units, as the double it stands for.
double valueOf(std::int64_t units, int scaleBits) {
    return static_cast<double>(std::ldexp(static_cast<long double>(units), -scaleBits));
}

// Every update and every alarm test of the integer sums agrees with the 64-bit-significand update
// on values spread over the whole range each sum can reach, the largest ones included.
TEST(IntegerSums, UpdatesEqualTheSixtyFourBitSignificandUpdate) {
    const SimulationParameters studies[] = {
        limitsOnly(10, 3.75, 4.0, 2.25, -4.0),
        limitsOnly(1, 0.5, 1.75, 0.25, -0.5),
        limitsOnly(20, 0.1, 5.0, 0.3, -3.0),
        limitsOnly(20, 0.2, 59.4, 19.7, -0.1),
        limitsOnly(100, 33.3, 20.5, 66.7, -17.1),
        limitsOnly(1000, 20.0, 1e300, 980.0, -1e300),
        limitsOnly(5, 0x1.8p-40, 0x1p20, 4.0, -0x1p19),
        limitsOnly(1, 0.55, 3.5, 0.15, -3.0),
        limitsOnly(20, 10.0, 5.0, 9.9, -5.0),
        limitsOnly(1000, 507.3, 80.1, 0.5, -2000.0),
        limitsOnly(100, 50.7, 40.5, 0.3, -20.0),
    };
    std::mt19937_64 random(20240117);
    for (const SimulationParameters& p : studies) {
        const SumPlan plan = planSums(p);
        ASSERT_NE(plan.arithmetic, SumArithmetic::LongDouble) << p.kPlus;
        // At the start of an observation S+ is at most h+ and at most 4999 rises of n - K+; S- is
        // at least h- and at least 4999 falls of K-.
        const double n = p.trials;
        const double upperTopValue = std::min(std::max(p.hPlus, 0.0), (MaxRunLength - 1) * std::max(n - p.kPlus, 0.0));
        const double lowerBottomValue =
            std::max(std::min(p.hMinus, 0.0), -(MaxRunLength - 1) * std::max(p.kMinus, 0.0));
        const auto upperTop = static_cast<std::int64_t>(std::ldexp(upperTopValue, plan.upper.scaleBits));
        const auto lowerBottom = static_cast<std::int64_t>(std::ldexp(lowerBottomValue, plan.lower.scaleBits));
        // A double value of a sum: a number of units, rounded to a double.
        const auto roundToDouble = [](std::int64_t units) {
            return static_cast<std::int64_t>(static_cast<double>(units));
        };
        for (int sample = 0; sample < 20000; ++sample) {
            const auto successes = static_cast<std::int64_t>(random() % (static_cast<std::uint64_t>(p.trials) + 1));
            const std::int64_t upper = roundToDouble(
                sample < 8 ? upperTop - sample
                           : static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(upperTop + 1)));
            const std::int64_t lower = -roundToDouble(
                sample < 8 ? -lowerBottom - sample
                           : static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(-lowerBottom + 1)));
            double expectedUpper =
                cusumStep(static_cast<double>(successes), p.kPlus, valueOf(upper, plan.upper.scaleBits), true);
            if (expectedUpper < 0.0) expectedUpper = 0.0;
            double expectedLower =
                cusumStep(static_cast<double>(successes), p.kMinus, valueOf(lower, plan.lower.scaleBits), false);
            if (expectedLower > 0.0) expectedLower = 0.0;
            std::int64_t nextUpper = 0;
            std::int64_t nextLower = 0;
            if (plan.arithmetic == SumArithmetic::Exact) {
                nextUpper = nextUpperSum<SumArithmetic::Exact>(plan.upper, upper, successes);
                nextLower = nextLowerSum<SumArithmetic::Exact>(plan.lower, lower, successes);
            } else {
                nextUpper = nextUpperSum<SumArithmetic::RoundedOnce>(plan.upper, upper, successes);
                nextLower = nextLowerSum<SumArithmetic::RoundedOnce>(plan.lower, lower, successes);
            }
            ASSERT_EQ(valueOf(nextUpper, plan.upper.scaleBits), expectedUpper)
                << p.kPlus << " " << upper << " " << successes;
            ASSERT_EQ(valueOf(nextLower, plan.lower.scaleBits), expectedLower)
                << p.kMinus << " " << lower << " " << successes;
            ASSERT_EQ(nextUpper > plan.upper.limit, expectedUpper > p.hPlus) << p.hPlus << " " << nextUpper;
            ASSERT_EQ(nextLower < plan.lower.limit, expectedLower < p.hMinus) << p.hMinus << " " << nextLower;
            if (plan.arithmetic == SumArithmetic::Doubles) {
                const auto count = static_cast<double>(successes);
                const __m128d upperValue = _mm_set_sd(valueOf(upper, plan.upper.scaleBits));
                ASSERT_EQ(
                    _mm_cvtsd_f64(nextUpperDoubleSum(plan.upperDouble, upperValue, countTerm(plan.upperDouble, count))),
                    expectedUpper)
                    << p.kPlus << " " << upper << " " << successes;
                const __m128d lowerValue = _mm_set_sd(valueOf(lower, plan.lower.scaleBits));
                ASSERT_EQ(
                    _mm_cvtsd_f64(nextLowerDoubleSum(plan.lowerDouble, lowerValue, countTerm(plan.lowerDouble, count))),
                    expectedLower)
                    << p.kMinus << " " << lower << " " << successes;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Whole studies

struct StudyOutcome {
    std::vector<std::int32_t> stopTimes;
    std::uint32_t finalState = 0;
    std::optional<FaultSite> fatalSite;  // every fatal condition of a run is "Overflow"

    bool operator==(const StudyOutcome&) const = default;
};

std::string describe(const StudyOutcome& outcome) {
    std::string text = std::to_string(outcome.stopTimes.size()) + " runs:";
    for (std::size_t i = 0; i < outcome.stopTimes.size() && i < 12; ++i)
        text += " " + std::to_string(outcome.stopTimes[i]);
    text += outcome.stopTimes.size() > 12 ? " ..." : "";
    text += ", state " + std::to_string(outcome.finalState);
    if (outcome.fatalSite) text += ", fatal at " + std::to_string(static_cast<int>(*outcome.fatalSite));
    return text;
}

using RunFunction = std::int32_t (*)(const SimulationParameters&);

// Runs until `runs` are done, a fatal condition ends the study, or (when drawBudget is given)
// the runs so far have drawn that many trials, an observation of no trials counting as one.
StudyOutcome runStudy(RunFunction run, const SimulationParameters& p, std::size_t runs, std::uint32_t start,
                      std::int64_t drawBudget = Never) {
    StudyOutcome outcome;
    randomState = start;
    std::int64_t observations = 0;
    try {
        while (outcome.stopTimes.size() < runs && observations * std::max(p.trials, 1) < drawBudget) {
            outcome.stopTimes.push_back(run(p));
            observations += outcome.stopTimes.back();
        }
    } catch (const FatalCondition& condition) {
        EXPECT_EQ(condition.number, ErrorNumber::Overflow);
        outcome.fatalSite = condition.site;
    }
    outcome.finalState = randomState;
    return outcome;
}

// The same scheme with plain double sums, no 64-bit-significand intermediate.
std::int32_t plainDoubleRun(const SimulationParameters& p) {
    double sPlus = 0.0;
    double sMinus = 0.0;
    for (std::int32_t stopTime = 1;; ++stopTime) {
        const double theta = stopTime <= p.tau ? p.thetaBefore : p.thetaAfter;
        double successes = 0.0;
        for (std::int32_t trial = 1; trial <= p.trials; ++trial) {
            if (static_cast<double>(drawUniform()) < theta) successes += 1.0;
        }
        const double upperStep = successes - p.kPlus;
        sPlus = std::max(upperStep + sPlus, 0.0);
        const double lowerStep = successes - p.kMinus;
        sMinus = std::min(lowerStep + sMinus, 0.0);
        if (sPlus > p.hPlus || sMinus < p.hMinus || stopTime == MaxRunLength) return stopTime;
    }
}

struct Variant {
    std::string name;
    EngineSettings settings;
};

// Each lane code counting by lanes only and by tables from the first draw, and the defaults for
// the study as given and for a study of a million runs, which moves to the tables at once. With
// one trial an observation also the sums updated observation by observation from the start, and
// with one or five numbered values of each sum, past which runs go on observation by observation
// from a block on.
std::vector<Variant> engineVariants(const SimulationParameters& p) {
    std::vector<Variant> variants{{"portable lanes", {LaneCode::Portable, Never}},
                                  {"portable tables", {LaneCode::Portable, 0}}};
    if (avx2Supported()) {
        variants.push_back({"avx2 lanes", {LaneCode::Avx2, Never}});
        variants.push_back({"avx2 tables", {LaneCode::Avx2, 0}});
    }
    variants.push_back({"defaults", defaultEngineSettings(p)});
    SimulationParameters manyRuns = p;
    manyRuns.runs = 1000000;
    variants.push_back({"defaults for a million runs", defaultEngineSettings(manyRuns)});
    if (p.trials == 1) {
        const EngineSettings defaults = defaultEngineSettings(p);
        for (std::uint32_t values : {0u, 1u, 5u}) {
            variants.push_back({"blocks of at most " + std::to_string(values) + " sum values",
                                {defaults.laneCode, defaults.tableSwitchDraws, values}});
        }
    }
    return variants;
}

// simulateRun of a study prepared with the given settings.
StudyOutcome runFastStudy(const SimulationParameters& p, const EngineSettings& settings, std::size_t runs,
                          std::uint32_t start) {
    prepareStudy(p, settings);
    return runStudy(simulateRun, p, runs, start);
}

// The reference study (cut by the draw budget), then every engine variant on as many runs.
void expectEnginesAgree(const SimulationParameters& p, const std::string& name, std::size_t runs,
                        std::int64_t drawBudget, std::uint32_t start = 0x58E500) {
    const StudyOutcome reference = runStudy(simulateRunReference, p, runs, start, drawBudget);
    const std::size_t doneRuns = reference.stopTimes.size() + (reference.fatalSite ? 1 : 0);
    for (const Variant& variant : engineVariants(p)) {
        const StudyOutcome fast = runFastStudy(p, variant.settings, doneRuns, start);
        EXPECT_EQ(fast, reference) << name << ", " << variant.name << "\n  fast:      " << describe(fast)
                                   << "\n  reference: " << describe(reference);
    }
}

enum class LimitStyle { Dyadic, Decimal };

// K = mean -+ sd / 2 and h = -+4 sd of the observations before the change (sd at least 1),
// in quarters or in tenths.
SimulationParameters schemeFor(std::int32_t trials, double thetaBefore, double thetaAfter, std::int32_t tau,
                               LimitStyle style) {
    const double n = std::max(trials, 0);
    const double p0 = std::clamp(thetaBefore, 0.0, 1.0);
    const double mean = n * p0;
    const double sd = std::max(std::sqrt(n * p0 * (1.0 - p0)), 1.0);
    const double grid = style == LimitStyle::Dyadic ? 4.0 : 10.0;
    const auto onGrid = [grid](double value) { return std::round(value * grid) / grid; };
    SimulationParameters p;
    p.thetaBefore = thetaBefore;
    p.thetaAfter = thetaAfter;
    p.trials = trials;
    p.kPlus = onGrid(mean + sd / 2);
    p.hPlus = onGrid(4 * sd);
    p.kMinus = onGrid(mean - sd / 2);
    p.hMinus = onGrid(-4 * sd);
    p.tau = tau;
    return p;
}

std::string studyName(const SimulationParameters& p) {
    char text[200];
    std::snprintf(text, sizeof text, "trials %d, theta %.17g / %.17g, tau %d, K+ %.17g h+ %.17g K- %.17g h- %.17g",
                  p.trials, p.thetaBefore, p.thetaAfter, p.tau, p.kPlus, p.hPlus, p.kMinus, p.hMinus);
    return text;
}

// One test for each number of trials, over probabilities, change points and limit styles.
class FastEngineGrid : public testing::TestWithParam<std::int32_t> {};

TEST_P(FastEngineGrid, AgreesOverProbabilitiesChangePointsAndLimits) {
    const std::int32_t trials = GetParam();
    const double edge = 5242880.0 / 16777216.0;
    const std::pair<double, double> probabilities[] = {
        {1.0 / 3.0, 0.5},
        {0.5, 1.0 / 3.0},
        {0.0, 1.0},
        {1.0, 0.0},
        {std::nextafter(edge, 0.0), std::nextafter(edge, 1.0)},
        {edge, -0.25},
        {1.5, edge},
    };
    for (const auto& [before, after] : probabilities) {
        for (std::int32_t tau : {0, 1, 50, 6000}) {
            for (LimitStyle style : {LimitStyle::Dyadic, LimitStyle::Decimal}) {
                const SimulationParameters p = schemeFor(trials, before, after, tau, style);
                expectEnginesAgree(p, studyName(p), 200, 300000);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Trials, FastEngineGrid, testing::Values(0, -5, 1, 5, 17, 20, 32, 64, 100, 1000, 10000),
                         [](const testing::TestParamInfo<std::int32_t>& info) {
                             return (info.param < 0 ? "minus" : "") + std::to_string(std::abs(info.param));
                         });

// One trial an observation, where a run stops at its first observation on a success only, on
// a failure only, or on either; and where it takes two successes, or a success or two failures.
TEST(FastEngine, AgreesWhereOneTrialRunsStopAtTheirFirstObservation) {
    const SimulationParameters limits[] = {
        limitsOnly(1, 0.25, 0.5, 0.5, -100.0), limitsOnly(1, 0.25, 100.0, 0.75, -0.5),
        limitsOnly(1, 0.25, 0.5, 0.75, -0.5),  limitsOnly(1, 0.5, 0.75, 0.5, -1.5),
        limitsOnly(1, 0.1, 0.85, 0.5, -0.7),
    };
    for (SimulationParameters p : limits) {
        for (const auto& [before, after] : {std::pair{0.3, 0.7}, std::pair{0.8, 0.1}}) {
            for (std::int32_t tau : {0, 1, 50}) {
                p.thetaBefore = before;
                p.thetaAfter = after;
                p.tau = tau;
                expectEnginesAgree(p, studyName(p), 2000, 300000);
            }
        }
    }
}

TEST(FastEngine, AgreesWhereDoubleSumsWouldStopElsewhere) {
    struct Row {
        const char* name;
        SimulationParameters p;
        SumArithmetic arithmetic;
    };
    // Every trial succeeds: S+ = 3 (20 - 0.2) is 59.399999999999999 with the 64-bit intermediate
    // and 59.400000000000006 in plain doubles; and likewise 2999.4000000000001 against
    // 2999.3999999999996 for 1000 trials. S- at 2 % successes: -2.9999999999999987 at t = 48 of
    // the first run from the initial state, against -2.9999999999999991 in plain doubles.
    const Row rows[] = {
        {"upper sum, 20 trials", limitsOnly(20, 0.2, 0x1.db33333333333p+5, -1.0, -1.0), SumArithmetic::RoundedOnce},
        {"upper sum, 1000 trials", limitsOnly(1000, 0.2, 0x1.76eccccccccccp+11, -1.0, -1.0), SumArithmetic::LongDouble},
        {"lower sum, random successes", limitsOnly(20, 20.0, 1.0, 0.3, -0x1.7fffffffffffdp+1), SumArithmetic::Doubles},
    };
    for (Row row : rows) {
        if (row.p.kMinus == 0.3) {
            row.p.thetaBefore = 0.02;
            row.p.thetaAfter = 0.02;
        } else {
            row.p.thetaBefore = 1.0;
            row.p.thetaAfter = 1.0;
        }
        EXPECT_EQ(planSums(row.p).arithmetic, row.arithmetic) << row.name;
        const StudyOutcome reference = runStudy(simulateRunReference, row.p, 20, RandomInitialState);
        const StudyOutcome plain = runStudy(plainDoubleRun, row.p, 20, RandomInitialState);
        EXPECT_NE(plain.stopTimes, reference.stopTimes) << row.name;
        for (const Variant& variant : engineVariants(row.p)) {
            EXPECT_EQ(runFastStudy(row.p, variant.settings, 20, RandomInitialState), reference)
                << row.name << ", " << variant.name;
        }
    }
}

// Studies on double sums, draw by draw, by lanes and by tables: one of each with both forms of
// the double sums (the difference first above, the successes first below).
TEST(FastEngine, AgreesOnDoubleSums) {
    struct Row {
        std::int32_t trials;
        double thetaAfter;
        double kPlus;
        double hPlus;
        double kMinus;
        double hMinus;
    };
    const Row rows[] = {
        {1, 0.758, 0.55, 3.5, 0.15, -3.0},
        {5, 0.5, 2.1, 3.7, 0.3, -3.7},
        {20, 0.45, 10.3, 5.5, 0.4, -5.5},
        {100, 0.4, 50.7, 40.5, 0.3, -20.0},
    };
    for (const Row& row : rows) {
        SimulationParameters p = limitsOnly(row.trials, row.kPlus, row.hPlus, row.kMinus, row.hMinus);
        p.thetaBefore = 0.3;
        p.thetaAfter = row.thetaAfter;
        p.tau = 50;
        ASSERT_EQ(planSums(p).arithmetic, SumArithmetic::Doubles) << studyName(p);
        expectEnginesAgree(p, studyName(p), 300, Never);
    }
}

// Observations longer than the generator's period: few runs, each stopping within a few
// observations (the upper sum drifts up by one sd per observation towards 4 sd).
TEST(FastEngine, AgreesOnObservationsLongerThanThePeriod) {
    struct Row {
        std::int32_t trials;
        LimitStyle style;
        std::size_t runs;
    };
    const Row rows[] = {{(1 << 24) + 1000, LimitStyle::Dyadic, 2}, {(1 << 25) + 999, LimitStyle::Decimal, 1}};
    for (const Row& row : rows) {
        const double n = row.trials;
        const double sd = std::sqrt(n / 4);
        const double grid = row.style == LimitStyle::Dyadic ? 4.0 : 10.0;
        const auto onGrid = [grid](double value) { return std::round(value * grid) / grid; };
        SimulationParameters p =
            limitsOnly(row.trials, onGrid(n / 2 - sd), onGrid(4 * sd), onGrid(n / 2 - 10 * sd), -1.0);
        p.tau = 6000;
        const StudyOutcome reference = runStudy(simulateRunReference, p, row.runs, 0x58E500);
        std::vector<Variant> variants = engineVariants(p);
        variants.push_back({"tables after the first observation", {defaultEngineSettings(p).laneCode, Period + 1}});
        for (const Variant& variant : variants) {
            EXPECT_EQ(runFastStudy(p, variant.settings, row.runs, 0x58E500), reference)
                << studyName(p) << ", " << variant.name << "\n  reference: " << describe(reference);
        }
    }
}

// The counting moves to the tables between two observations of one run.
TEST(FastEngine, AgreesWhenTheTablesTakeOverInsideARun) {
    for (std::int32_t trials : {64, 100, 1000}) {
        for (LimitStyle style : {LimitStyle::Dyadic, LimitStyle::Decimal}) {
            const SimulationParameters p = schemeFor(trials, 1.0 / 3.0, 0.5, 50, style);
            const StudyOutcome reference = runStudy(simulateRunReference, p, 40, 0x58E500);
            // The first run after the first one that lasts three observations or more.
            std::size_t run = 1;
            while (run < reference.stopTimes.size() && reference.stopTimes[run] < 3) ++run;
            ASSERT_LT(run, reference.stopTimes.size()) << studyName(p);
            std::int64_t drawsBefore = 0;
            for (std::size_t i = 0; i < run; ++i) drawsBefore += std::int64_t{reference.stopTimes[i]} * trials;
            for (const Variant& variant : engineVariants(p)) {
                // Switching once the run's first observation is drawn.
                prepareStudy(p, {variant.settings.laneCode, drawsBefore + trials});
                randomState = 0x58E500;
                StudyOutcome fast;
                for (std::size_t i = 0; i < reference.stopTimes.size(); ++i) {
                    if (i == run) {
                        EXPECT_FALSE(countingByTables()) << studyName(p);
                    }
                    fast.stopTimes.push_back(simulateRun(p));
                    if (i == run) {
                        EXPECT_TRUE(countingByTables()) << studyName(p);
                    }
                }
                fast.finalState = randomState;
                EXPECT_EQ(fast, reference) << studyName(p) << ", " << variant.name;
            }
        }
    }
}

TEST(FastEngine, TheStudysFiguresDecideTheSwitchToTables) {
    struct Row {
        std::int32_t runs;
        std::int32_t trials;
        std::int32_t tau;
        bool byTablesAtOnce;
    };
    const Row rows[] = {
        {2000, 1000, 200, true}, {10, 1000, 200, false}, {60000, 20, 200, false},  {3000, 64, 400, true},
        {100000, 100, 0, false}, {700000, 100, 0, true}, {2, 1 << 25, 6000, true}, {-3, 1000, 200, false},
    };
    for (const Row& row : rows) {
        SimulationParameters p = schemeFor(row.trials, 1.0 / 3.0, 0.5, row.tau, LimitStyle::Decimal);
        p.runs = row.runs;
        prepareStudy(p, defaultEngineSettings(p));
        randomState = 0x58E500;
        simulateRun(p);
        EXPECT_EQ(countingByTables(), row.byTablesAtOnce)
            << row.runs << " runs of " << row.trials << ", tau " << row.tau;
    }
    // Figures whose product leaves the 64-bit range.
    const SimulationParameters largest{std::numeric_limits<std::int32_t>::max(),
                                       0.3,
                                       0.5,
                                       std::numeric_limits<std::int32_t>::max(),
                                       1.0,
                                       1.0,
                                       1.0,
                                       -1.0,
                                       MaxRunLength};
    EXPECT_EQ(defaultEngineSettings(largest).tableSwitchDraws, 0);
}

// A run by tables starts from the cycle position and the table count where the last one ended,
// unless the generator's state was changed in between; the counts carry across the change point
// on one table (the same probability before and after it) and move to the other table on two.
TEST(FastEngine, AgreesWhenTheStateChangesBetweenRuns) {
    const std::pair<double, double> probabilities[] = {{1.0 / 3.0, 0.5}, {0.3, 0.3}};
    for (std::int32_t trials : {64, 100, 1000}) {
        for (const auto& [before, after] : probabilities) {
            const SimulationParameters p = schemeFor(trials, before, after, 3, LimitStyle::Decimal);
            // Runs 0 .. 59, the state set anew before the runs 20 and 40.
            const auto study = [&p](RunFunction run) {
                StudyOutcome outcome;
                randomState = 0x58E500;
                for (int i = 0; i < 60; ++i) {
                    if (i == 20) randomState = 0x123456;
                    if (i == 40) randomState = stateAfterSteps(randomState, 1);
                    outcome.stopTimes.push_back(run(p));
                }
                outcome.finalState = randomState;
                return outcome;
            };
            const StudyOutcome reference = study(simulateRunReference);
            for (const Variant& variant : engineVariants(p)) {
                prepareStudy(p, variant.settings);
                EXPECT_EQ(study(simulateRun), reference) << studyName(p) << ", " << variant.name;
            }
        }
    }
}

TEST(FastEngine, AgreesOnTheFatalConditionsOfTheSums) {
    for (std::int32_t trials : {0, 20, 1000}) {
        SimulationParameters upper = limitsOnly(trials, -0x1p1023, DBL_MAX, -1.0, -1.0);
        SimulationParameters lower = limitsOnly(trials, -1.0, DBL_MAX, 0x1p1023, -DBL_MAX);
        for (SimulationParameters* p : {&upper, &lower}) {
            p->thetaBefore = 1.0 / 3.0;
            p->tau = 1;
            const StudyOutcome reference = runStudy(simulateRunReference, *p, 5, 0x58E500);
            ASSERT_TRUE(reference.fatalSite.has_value());
            EXPECT_EQ(*reference.fatalSite, p == &upper ? FaultSite::UpperSum : FaultSite::LowerSum);
            for (const Variant& variant : engineVariants(*p)) {
                EXPECT_EQ(runFastStudy(*p, variant.settings, 5, 0x58E500), reference)
                    << studyName(*p) << ", " << variant.name;
            }
        }
    }
}

// 2^31 - 1 trials: the trial counter overflows after the first observation's draws. The reference
// would take half a minute here; the state it leaves is that of 2^31 - 1 steps, which is one
// step short of 128 whole periods.
TEST(FastEngine, TrialCounterOverflowsAfterTheFirstObservation) {
    for (std::int32_t tau : {0, 6000}) {
        SimulationParameters p = limitsOnly(std::numeric_limits<std::int32_t>::max(), 0.0, 1e300, 0.0, -1e300);
        p.thetaBefore = 1.0 / 3.0;
        p.tau = tau;
        for (const Variant& variant : engineVariants(p)) {
            const StudyOutcome fast = runFastStudy(p, variant.settings, 3, 0x58E500);
            EXPECT_TRUE(fast.stopTimes.empty()) << variant.name;
            EXPECT_EQ(fast.fatalSite, FaultSite::TrialCounter) << variant.name;
            EXPECT_EQ(fast.finalState, stateAfterSteps(0x58E500, Period - 1)) << variant.name;
        }
    }
}

TEST(FastEngine, AgreesFromNoRunToAHundredThousand) {
    SimulationParameters quick = limitsOnly(1, 0.25, 1.0, 0.75, -1.0);  // stops within a few observations
    quick.thetaBefore = 1.0 / 3.0;
    quick.tau = 1;
    for (std::size_t runs : {std::size_t{0}, std::size_t{1}, std::size_t{100000}}) {
        expectEnginesAgree(quick, "runs " + std::to_string(runs), runs, Never);
    }
    const SimulationParameters p = schemeFor(20, 0.5, 1.0 / 3.0, 50, LimitStyle::Decimal);
    EXPECT_TRUE(runFastStudy(p, defaultEngineSettings(p), 0, 0x58E500) == (StudyOutcome{{}, 0x58E500, std::nullopt}));
}

TEST(FastEngine, PreparesItselfForNewParameters) {
    // Without prepareStudy, and with parameters changing from one run to the next.
    const SimulationParameters first = schemeFor(100, 1.0 / 3.0, 0.5, 50, LimitStyle::Dyadic);
    const SimulationParameters second = schemeFor(20, 0.5, 1.0 / 3.0, 1, LimitStyle::Decimal);
    std::vector<std::int32_t> reference;
    std::vector<std::int32_t> fast;
    for (RunFunction run : {simulateRunReference, simulateRun}) {
        randomState = RandomInitialState;
        std::vector<std::int32_t>& stopTimes = run == simulateRun ? fast : reference;
        for (int i = 0; i < 30; ++i) stopTimes.push_back(run(i % 3 == 0 ? first : second));
    }
    EXPECT_EQ(fast, reference);
}

TEST(FastEngine, PendingBreakStopsARunOfHugeObservations) {
    SimulationParameters p = limitsOnly((1 << 25) + 999, 0.0, 1e300, 0.0, -1e300);
    for (const Variant& variant : engineVariants(p)) {
        prepareStudy(p, variant.settings);
        pendingInterrupt.store(BreakRequested);
        EXPECT_THROW(simulateRun(p), BreakCondition) << variant.name;
        EXPECT_EQ(pendingInterrupt.load(), 0);
    }
}

}  // namespace
}  // namespace pagebin
