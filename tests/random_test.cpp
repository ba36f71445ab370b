// The generator's stream, its period and its seeding from the time of day.
#include <gtest/gtest.h>

#include <vector>

#include "random/uniform.h"

namespace pagebin {
namespace {

// Checks the generator's shared randomState and the draws taken from it against exact values. A
// draw moves the state on first and then returns the new state divided by 2^24, which a float
// holds exactly, so the comparisons need no tolerance. The state is global and outlives a test, so
// SetUp puts it back, and tests that need another start assign it themselves.
class RandomSource : public ::testing::Test {
protected:
    void SetUp() override { randomState = RandomInitialState; }
};

TEST_F(RandomSource, FirstFiveDrawsFromTheStartState) {
    struct Row {
        std::uint32_t state;
        double value;
    };
    const Row rows[] = {
        {0xB49EC3, 0.705547511577606201171875}, {0x888E7A, 0.53342401981353759765625},
        {0x945B55, 0.579518616199493408203125}, {0x4A20C4, 0.2895624637603759765625},
        {0x4D4C77, 0.301948010921478271484375},
    };
    for (const Row& row : rows) {
        const float draw = drawUniform();
        EXPECT_EQ(randomState, row.state);
        EXPECT_EQ(static_cast<double>(draw), row.value);
    }
}

TEST_F(RandomSource, WholePeriodVisitsEveryStateOnce) {
    constexpr std::uint32_t Period = 1u << 24;
    std::vector<bool> seen(Period, false);
    const std::uint32_t start = randomState;
    for (std::uint32_t i = 0; i < Period; ++i) {
        const float draw = drawUniform();
        const double scaled = static_cast<double>(draw) * Period;
        ASSERT_EQ(scaled, static_cast<double>(randomState));
        // With the check above, this keeps randomState below 2^24 and so a valid index into seen;
        // both must be ASSERTs, which leave the test at once.
        ASSERT_LT(draw, 1.0f);
        ASSERT_FALSE(seen[randomState]) << "state " << randomState << " came twice";
        seen[randomState] = true;
    }
    EXPECT_EQ(randomState, start);
}

TEST_F(RandomSource, ReseedReplacesBitsEightToTwentyThree) {
    struct Row {
        double value;
        std::uint32_t stateBefore;
        std::uint32_t stateAfter;
    };
    // As bits, 1.0 has the upper words 0x3FF0 and 0x0000, whose XOR 0x3FF0 lands above the low
    // byte. The third row differs from 1.0 only in the lower 32 bits, which change nothing; the
    // last keeps the low byte C3.
    const Row rows[] = {
        {1.0, RandomInitialState, 0x3FF000},
        {-1.0, RandomInitialState, 0xBFF000},
        {1.0 + 0x1p-32, RandomInitialState, 0x3FF000},
        {0.0, 0xB49EC3, 0x0000C3},
    };
    for (const Row& row : rows) {
        randomState = row.stateBefore;
        reseed(row.value);
        EXPECT_EQ(randomState, row.stateAfter) << row.value;
    }
    randomState = 0x0000C3;
    EXPECT_EQ(static_cast<double>(drawUniform()), 0.68128168582916259765625);
    EXPECT_EQ(randomState, 0xAE687Au);
}

TEST_F(RandomSource, SeedingFromTheTimeOfDay) {
    struct Row {
        int hours, minutes, seconds, hundredths;
        double secondsSinceMidnight;
        std::uint32_t seededState;
        double firstDraw;
    };
    // The seconds are single precision: near 86400 the step is 1/128, so 86399.99 becomes
    // 86399.9921875. For 0.05 the upper words 0x3FA9 and 0x9999 XOR to 0xA630, hence 0xA63000.
    const Row rows[] = {
        {0, 0, 0, 0, 0.0, 0x000000, 0.764141261577606201171875},
        {0, 0, 0, 5, 0.0500000007450580596923828125, 0xA63000, 0.566631495952606201171875},
        {10, 17, 42, 35, 37062.3515625, 0x582900, 0.621639430522918701171875},
        {12, 0, 0, 0, 43200.0, 0x58E500, 0.550533473491668701171875},
        {23, 59, 59, 99, 86399.9921875, 0x570A00, 0.400402247905731201171875},
    };
    for (const Row& row : rows) {
        // Reseeding keeps the low byte, so without this the previous row's draw would leave its C3
        // there.
        randomState = RandomInitialState;
        EXPECT_EQ(static_cast<double>(secondsSinceMidnight(row.hours, row.minutes, row.seconds, row.hundredths)),
                  row.secondsSinceMidnight);
        seedFromTimeOfDay(row.hours, row.minutes, row.seconds, row.hundredths);
        EXPECT_EQ(randomState, row.seededState);
        EXPECT_EQ(static_cast<double>(drawUniform()), row.firstDraw);
        EXPECT_EQ(randomState & 0xFF, 0xC3u);
    }
}

}  // namespace
}  // namespace pagebin
