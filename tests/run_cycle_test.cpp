// The cycle finder: fed the start states of made-up studies whose transition from one run's start
// to the next has a known tail and cycle, it names the first repeated run and the cycle's length,
// and not a run earlier, whether the runs that cannot repeat yet were recorded or only kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "app/run_cycle.h"
#include "random/uniform.h"

namespace pagebin {
namespace {

// A made-up transition on the 2^24 generator states: runs 1 .. tail + length start at the states
// of steps 0 .. tail + length - 1, then the runs go back to the state of step `tail` and round
// the same `length` states again. The steps are scattered over the states by an odd multiplier,
// a bijection modulo 2^24.
struct MadeUpStudy {
    std::uint32_t tail;
    std::uint32_t length;
};

std::uint32_t stateOfStep(std::uint32_t step) { return (step * 0x9E3779u + 0x5A5A5Au) & RandomModulusMask; }

// The start state of every run, in order.
class MadeUpRuns {
public:
    explicit MadeUpRuns(MadeUpStudy study) : study(study) {}
    std::uint32_t next() {
        const std::uint32_t state = stateOfStep(step);
        step = step + 1 < study.tail + study.length ? step + 1 : study.tail;
        return state;
    }

private:
    MadeUpStudy study;
    std::uint32_t step = 0;
};

class KnownTailAndCycle : public ::testing::TestWithParam<MadeUpStudy> {};

// Each study three times: every run recorded, and the record made from the states of the first
// runs, as a study makes it once runs may repeat: half of the distinct runs, or all of them.
TEST_P(KnownTailAndCycle, TheRunAfterOneRoundOfTheCycleIsTheFirstRepeated) {
    const MadeUpStudy study = GetParam();
    const auto runsBeforeRepeat = static_cast<std::int32_t>(study.tail + study.length);
    for (const std::int32_t kept : {0, runsBeforeRepeat / 2, runsBeforeRepeat}) {
        SCOPED_TRACE("kept: " + std::to_string(kept));
        MadeUpRuns runs(study);
        std::vector<std::uint32_t> keptStates;
        for (std::int32_t run = 1; run <= kept; ++run) keptStates.push_back(runs.next());
        RunStartRecord record = recordOfDistinctStarts(keptStates);
        for (std::int32_t run = kept + 1; run <= runsBeforeRepeat; ++run) {
            recordRunStart(record, runs.next());
            ASSERT_FALSE(record.cycle) << "a cycle named at run " << run << ", before any run repeated";
        }
        recordRunStart(record, runs.next());
        ASSERT_TRUE(record.cycle);
        EXPECT_EQ(record.cycle->firstRepeatedRun, runsBeforeRepeat + 1);
        EXPECT_EQ(record.cycle->length, static_cast<std::int32_t>(study.length));
        EXPECT_EQ(firstRunOfCycle(*record.cycle), static_cast<std::int32_t>(study.tail) + 1);
        EXPECT_EQ(distinctRuns(*record.cycle), runsBeforeRepeat);
    }
}

INSTANTIATE_TEST_SUITE_P(RunCycle, KnownTailAndCycle,
                         ::testing::Values(MadeUpStudy{0, 1},         // every run starts where the first did
                                           MadeUpStudy{6, 1},         // a tail into a run that repeats itself
                                           MadeUpStudy{0, 7},         // the first run is in the cycle
                                           MadeUpStudy{15, 35739},    // as the first design of the README's table
                                           MadeUpStudy{200000, 300},  // a tail longer than the cycle
                                           MadeUpStudy{100, 262043},  // run 2^18 repeats: the fullest index finds it
                                           MadeUpStudy{100, 262044},  // one run later: the bits find it
                                           MadeUpStudy{5, 1000000}),  // found by the bits
                         [](const ::testing::TestParamInfo<MadeUpStudy>& info) {
                             return "Tail" + std::to_string(info.param.tail) + "Cycle" +
                                    std::to_string(info.param.length);
                         });

TEST(RunCycle, LaterRunsLeaveTheFirstCycleAsItWas) {
    RunStartRecord record;
    MadeUpRuns runs({3, 4});
    for (int run = 1; run <= 8; ++run) recordRunStart(record, runs.next());
    ASSERT_TRUE(record.cycle);
    const RunCycle first = *record.cycle;
    recordRunStart(record, 0xFFFFFF);  // a state no run started at
    for (int run = 0; run < 20; ++run) recordRunStart(record, runs.next());
    EXPECT_EQ(record.cycle->firstRepeatedRun, first.firstRepeatedRun);
    EXPECT_EQ(record.cycle->length, first.length);
}

// One draw a run: the runs start at consecutive states of the generator, every one of the 2^24
// states once, and run 2^24 + 1 starts where run 1 did. As in a study, the record is made from
// the states of the runs before it: until then the study has drawn fewer than 2^24 numbers.
TEST(RunCycle, OneDrawARunGoesRoundTheGeneratorsWholePeriod) {
    std::vector<std::uint32_t> keptStates;
    randomState = RandomInitialState;
    for (std::uint32_t run = 1; run <= RandomPeriod; ++run) {
        keptStates.push_back(randomState);
        drawUniform();
    }
    RunStartRecord record = recordOfDistinctStarts(std::move(keptStates));
    recordRunStart(record, randomState);
    ASSERT_TRUE(record.cycle);
    EXPECT_EQ(record.cycle->firstRepeatedRun, static_cast<std::int32_t>(RandomPeriod) + 1);
    EXPECT_EQ(firstRunOfCycle(*record.cycle), 1);
    randomState = RandomInitialState;
}

}  // namespace
}  // namespace pagebin
