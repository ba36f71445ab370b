// The cycle finder, against a plain search: made-up studies whose runs draw a number of times
// that depends only on where they start, as real runs do, are followed run by run, and every
// start is looked up in a table of all 2^24 positions of the period. The record must name the
// same first repeated run and cycle, and nothing before that run.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/run_cycle.h"
#include "random/uniform.h"

namespace pagebin {
namespace {

std::uint32_t scrambled(std::uint32_t position) {
    std::uint64_t x = position * 0x9E3779B97F4A7C15u;
    x ^= x >> 29;
    return static_cast<std::uint32_t>((x * 0xBF58476D1CE4E5B9u) >> 40);
}

struct MadeUpStudy {
    const char* name;
    std::int64_t (*drawsFrom)(std::uint32_t position);  // the draws of a run that starts there
};

// The cycle of the study, by a table of the run that started at each position.
RunCycle plainSearch(const MadeUpStudy& study) {
    std::vector<std::int32_t> runAt(RandomPeriod, 0);
    std::int64_t draws = 0;
    for (std::int32_t run = 1;; ++run) {
        const auto position = static_cast<std::uint32_t>(draws & RandomModulusMask);
        if (runAt[position] != 0) return RunCycle{run, run - runAt[position]};
        runAt[position] = run;
        draws += study.drawsFrom(position);
    }
}

class MadeUpStudies : public ::testing::TestWithParam<MadeUpStudy> {};

TEST_P(MadeUpStudies, TheRecordNamesTheCycleThatAPlainSearchFinds) {
    const MadeUpStudy study = GetParam();
    const RunCycle expected = plainSearch(study);
    RunStartRecord record;
    StreamPoint start;
    for (std::int32_t run = 1; run < expected.firstRepeatedRun; ++run) {
        recordRunStart(record, start);
        ASSERT_FALSE(record.cycle) << "a cycle named at run " << run << ", before any run repeated";
        start = advancedBy(start, study.drawsFrom(start.position));
    }
    recordRunStart(record, start);
    ASSERT_TRUE(record.cycle);
    EXPECT_EQ(record.cycle->firstRepeatedRun, expected.firstRepeatedRun);
    EXPECT_EQ(record.cycle->length, expected.length);
}

INSTANTIATE_TEST_SUITE_P(
    RunCycle, MadeUpStudies,
    ::testing::Values(
        // Runs that draw nothing: run 2 repeats run 1.
        MadeUpStudy{"NoDraws", [](std::uint32_t) { return std::int64_t{0}; }},
        // Ten runs of one draw, then runs that draw nothing: run 12 repeats run 11 within a list of
        // positions that still has room.
        MadeUpStudy{"StuckAfterTenRuns", [](std::uint32_t position) { return std::int64_t{position < 10}; }},
        // One draw a run: every position once, in one lap kept as bits; run 2^24 + 1 repeats run 1.
        MadeUpStudy{"OneDraw", [](std::uint32_t) { return std::int64_t{1}; }},
        // Three draws: three laps of bits, on other positions each, before run 1 comes back.
        MadeUpStudy{"ThreeDraws", [](std::uint32_t) { return std::int64_t{3}; }},
        // A tail of one run into a cycle of two, each half a period long.
        MadeUpStudy{"TailIntoTwoRuns",
                    [](std::uint32_t position) { return position == 0 ? std::int64_t{5} : std::int64_t{1} << 23; }},
        // Short runs of 1 to 4 draws: a first lap of bits, and a repeat within the second lap.
        MadeUpStudy{"ShortRuns", [](std::uint32_t position) { return std::int64_t{1} + scrambled(position) % 4; }},
        // Runs of up to 1000 draws: laps of listed positions.
        MadeUpStudy{"MediumRuns", [](std::uint32_t position) { return std::int64_t{1} + scrambled(position) % 1000; }},
        // Runs of several laps each: a lap holds a run or none.
        MadeUpStudy{"RunsOfManyLaps",
                    [](std::uint32_t position) { return std::int64_t{3} * RandomPeriod + scrambled(position); }}),
    [](const ::testing::TestParamInfo<MadeUpStudy>& info) { return std::string(info.param.name); });

TEST(RunCycle, LaterRunsLeaveTheFirstCycleAsItWas) {
    RunStartRecord record;
    for (const StreamPoint start : {StreamPoint{0, 0}, StreamPoint{0, 7}, StreamPoint{0, 9}, StreamPoint{1, 7}}) {
        recordRunStart(record, start);
    }
    ASSERT_TRUE(record.cycle);
    EXPECT_EQ(record.cycle->firstRepeatedRun, 4);
    EXPECT_EQ(record.cycle->length, 2);
    for (const std::uint32_t position : {0u, 1u, 9u}) recordRunStart(record, StreamPoint{5, position});
    EXPECT_EQ(record.cycle->firstRepeatedRun, 4);
    EXPECT_EQ(record.cycle->length, 2);
}

TEST(RunCycle, APointAdvancesByWholePeriodsIntoLaterLaps) {
    EXPECT_EQ(advancedBy(StreamPoint{0, 5}, 10).position, 15u);
    const StreamPoint later = advancedBy(StreamPoint{2, RandomModulusMask}, std::int64_t{3} * RandomPeriod + 2);
    EXPECT_EQ(later.lap, 6);
    EXPECT_EQ(later.position, 1u);
    EXPECT_EQ(advancedBy(StreamPoint{0, 0}, std::int64_t{2147483647} * 5000).lap,
              std::int64_t{2147483647} * 5000 >> 24);
}

}  // namespace
}  // namespace pagebin
