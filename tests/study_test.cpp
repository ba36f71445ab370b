// The estimates at the end of a study: the 64-bit-significand divisions and their faults.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "app/study.h"
#include "errors/fatal.h"

namespace pagebin {
namespace {

__extension__ typedef unsigned __int128 u128;

// The positive quotient n / d rounded to nearest-even with `bits` significant bits, as a binary
// fraction significand * 2^exponent, by integer long division.
struct Rounded {
    u128 significand;
    int exponent;
};

Rounded roundQuotient(u128 n, u128 d, int bits) {
    int exponent = 0;
    while (n < (d << (bits - 1))) {
        n <<= 1;
        --exponent;
    }
    while (n >= (d << bits)) {
        d <<= 1;
        ++exponent;
    }
    u128 q = n / d;
    const u128 twiceRemainder = (n % d) * 2;
    if (twiceRemainder > d || (twiceRemainder == d && (q & 1))) ++q;
    if (q >> bits) {
        q >>= 1;
        ++exponent;
    }
    return {q, exponent};
}

// n / d rounded first to a 64-bit significand, then to a double.
double extendedThenDouble(std::uint64_t n, std::uint64_t d) {
    const Rounded wide = roundQuotient(n, d, 64);
    // The 53-bit significand of wide.significand / 2^11, scaled back by 2^11.
    const Rounded narrow = roundQuotient(wide.significand, u128{1} << 11, 53);
    const int exponent = wide.exponent + narrow.exponent + 11;
    return static_cast<double>(static_cast<std::uint64_t>(narrow.significand)) *
           std::bit_cast<double>(static_cast<std::uint64_t>(1023 + exponent) << 52);
}

TEST(StudyEstimates, DivisionsRoundThroughTheExtendedFormat) {
    const StudyEstimates e = estimate(2051, 115, 3872.0);
    EXPECT_EQ(e.pfa, extendedThenDouble(115, 2051));
    EXPECT_NE(e.pfa, 115.0 / 2051.0) << "this ratio tells the two roundings apart";
    EXPECT_EQ(e.ced, extendedThenDouble(3872, 2051 - 115));
}

TEST(StudyEstimates, NegativeRunCountGivesZeros) {
    const StudyEstimates e = estimate(-5, 0, 0.0);
    EXPECT_EQ(e.pfa, 0.0);
    EXPECT_EQ(e.ced, 0.0);
}

TEST(StudyEstimates, ZeroOverZeroIsOverflow) {
    struct Row {
        std::int32_t runs;
        std::int32_t falseAlarms;
        FaultSite site;
    };
    for (const Row& row : {Row{0, 0, FaultSite::PfaDivision}, Row{12, 12, FaultSite::CedDivision}}) {
        try {
            estimate(row.runs, row.falseAlarms, 0.0);
            FAIL() << "no fatal condition";
        } catch (const FatalCondition& condition) {
            EXPECT_EQ(condition.number, ErrorNumber::Overflow);
            EXPECT_EQ(condition.site, row.site);
        }
    }
}

// The largest delays, and odd ones, carry the sum past 2^53, where the additions start to round.
TEST(DelaySum, EqualsTheSixtyFourBitSignificandSumAcrossTwoToThe53) {
    for (const std::int64_t delays : {std::int64_t{2147483647}, std::int64_t{2147483645}}) {
        DelaySum sum;
        double expected = 0.0;
        std::int64_t step = 0;
        for (; expected < 0x1p53 + 0x1p40; ++step) {
            const std::int64_t delay = step % 3 == 0 ? 1 : delays;
            sum.add(delay);
            expected = static_cast<double>(static_cast<long double>(delay) + expected);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(sum.value()), std::bit_cast<std::uint64_t>(expected))
                << "after " << step + 1 << " delays";
        }
    }
}

}  // namespace
}  // namespace pagebin
