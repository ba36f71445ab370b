// The estimates at the end of a study: the 64-bit-significand divisions and their faults. And a
// whole study on a host double and a made-up engine whose runs repeat: the note on standard error
// comes at the end of every ending, after all of standard output, and only when a run repeated.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "app/program.h"
#include "app/study.h"
#include "errors/fatal.h"
#include "errors/interrupt.h"
#include "fake_host.h"
#include "random/uniform.h"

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

// What standard output, the results file and the terminal were when the note was written.
class NoteWatchingHost : public testing::FakeHost {
public:
    std::string outputBeforeNote;
    bool fileOpenAtNote = true;
    bool givenBackAtNote = true;

    void writeStandardError(std::string_view bytes) override {
        outputBeforeNote = standardOutput;
        fileOpenAtNote = fileOpen;
        givenBackAtNote = everythingGivenBack;
        FakeHost::writeStandardError(bytes);
    }
};

// A made-up engine of 2^21 trials an observation: a run of s observations moves the stream on
// by s eighths of the generator's period. Its runs stop at 9, 17, 9, 17 and 14 observations from
// the eighths 0 to 4 that they start at, so they start at eighths 0, 1, 2, 3, 4, then 2, 3, 4
// again: run 6 is the first repeated run, in a cycle of 3 runs from run 3. After breakAfterRuns
// runs the engine presses the break key.
int runsSimulated = 0;
int breakAfterRuns = 0;
int startEighth = 0;

std::int32_t madeUpRun(const SimulationParameters&) {
    constexpr std::int32_t StopFromEighth[] = {9, 17, 9, 17, 14};
    const std::int32_t stop = StopFromEighth[startEighth];
    startEighth = (startEighth + stop) % 8;
    if (++runsSimulated == breakAfterRuns) pendingInterrupt.fetch_or(BreakRequested);
    return stop;
}

const std::string NoteOfTheMadeUpStudy =
    "pagebin: the random stream repeats. Run 6 started where run 3\n"
    "had started: from there on, the study repeats a cycle of 3 runs, and\n"
    "its estimates rest on 5 distinct runs. More runs cannot bring them\n"
    "closer to the scheme's true values, which pagebin-exact computes.\n";

struct MadeUpStudy {
    const char* name;
    int runs;
    int tau;
    int breakAfterRuns;
    const char* outputEnd;
    bool noted;
};

class RepeatedRuns : public ::testing::TestWithParam<MadeUpStudy> {};

TEST_P(RepeatedRuns, NoteComesAfterEverythingElseAndOnlyWhenARunRepeated) {
    const MadeUpStudy study = GetParam();
    NoteWatchingHost fake;
    host::Host& previous = host::current();
    host::install(fake);
    fake.standardInput =
        std::to_string(study.runs) + "\r0.3\r0.5\r2097152\r3.75,4,2.25,-4\r" + std::to_string(study.tau) + "\r";
    runsSimulated = 0;
    startEighth = 0;
    breakAfterRuns = study.breakAfterRuns;
    randomState = RandomInitialState;
    try {
        programEntry({[](const SimulationParameters&) {}, madeUpRun});
    } catch (const testing::ProcessEnded& ended) {
        EXPECT_EQ(ended.exitCode, 0);
    }
    host::install(previous);
    randomState = RandomInitialState;

    EXPECT_TRUE(fake.standardOutput.ends_with(study.outputEnd)) << fake.standardOutput;
    if (!study.noted) {
        EXPECT_EQ(fake.standardError, "");
        return;
    }
    EXPECT_EQ(fake.standardError, NoteOfTheMadeUpStudy);
    EXPECT_EQ(fake.outputBeforeNote, fake.standardOutput) << "standard output went on after the note";
    EXPECT_FALSE(fake.fileOpenAtNote) << "the note came before the results file was closed";
    EXPECT_FALSE(fake.givenBackAtNote) << "the note came after the signal settings were given back";
}

INSTANTIATE_TEST_SUITE_P(
    Study, RepeatedRuns,
    ::testing::Values(MadeUpStudy{"ReportLine", 8, 12, 0, " 14 \r\n  PFA=0.3750  CED=   3.80\r\n", true},
                      MadeUpStudy{"FatalReport", 8, 100, 0,
                                  " 14 \r\n\r\nOverflow in line No line number in module "
                                  "PAGEBIN  at address 1A2F:024B\r\n",
                                  true},
                      MadeUpStudy{"Break", 100, 12, 7, " 17 \r\n*Break*", true},
                      MadeUpStudy{"BreakBeforeTheRepeat", 100, 12, 5, " 14 \r\n*Break*", false},
                      MadeUpStudy{"NoRepeat", 5, 12, 0, " 14 \r\n  PFA=0.4000  CED=   4.00\r\n", false}),
    [](const ::testing::TestParamInfo<MadeUpStudy>& info) { return info.param.name; });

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
