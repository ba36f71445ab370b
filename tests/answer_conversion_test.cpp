// Conversion of entered answer lines: field split, number syntax, suffixes, integer rounding and
// the decimal-to-double conversion with its table of powers of ten.
#include "numbers/answer_conversion.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace pagebin {
namespace {

using Status = ConversionStatus;

// One kind for each field: a line must have as many fields as its list has kinds.
const std::vector<TargetKind> OneInteger{TargetKind::IntegerTarget};
const std::vector<TargetKind> OneDouble{TargetKind::DoubleTarget};
const std::vector<TargetKind> FourDoubles(4, TargetKind::DoubleTarget);

// The double nearest to the decimal text, by the C library's correctly rounded reading.
double nearestDouble(const char* text) { return std::strtod(text, nullptr); }

// One representable step towards infinity: from 0 to the smallest subnormal, from the largest
// double to infinity.
double nextUp(double x) { return std::nextafter(x, std::numeric_limits<double>::infinity()); }
double nextDown(double x) { return std::nextafter(x, -std::numeric_limits<double>::infinity()); }

// The hexadecimal form is exact and 17 significant digits tell any two finite doubles apart, so a
// difference in the last bit shows in a failure message. The longest result is about 50 characters
// and fits the buffer.
std::string describe(double x) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%a (%.17g)", x, x);
    return buffer;
}

// Lets a failed comparison print the status as a word. The tests turn one side into a std::string,
// because two const char* would be compared by address.
const char* statusName(Status status) {
    switch (status) {
        case Status::Accepted: return "Accepted";
        case Status::RedoFromStart: return "RedoFromStart";
        case Status::Overflow: return "Overflow";
        case Status::TypeMismatch: return "TypeMismatch";
    }
    return "?";
}

// `value` is compared only in rows with status Accepted; the 0 in the others is a filler.
struct IntegerCase {
    const char* line;
    Status status;
    std::int32_t value;
};

// The range is judged after rounding. 2147483647.5 lies halfway to 2147483648, the even neighbour,
// and overflows, while -2147483648.5 goes to the even -2147483648 and still fits. An empty line is
// one empty field worth 0, but "5," is already two fields and is refused for a single target.
TEST(ConvertAnswerLine, OneIntegerTarget) {
    const std::int32_t smallest = std::numeric_limits<std::int32_t>::min();
    // The radix rows fix how width and suffix decide the sign: &HFFFF alone is read as 16 bits and
    // gives -1, the & suffix makes it 65535, and &H10000 is too wide for 16 bits and stays 65536.
    // With the & suffix, &HFFFFFFFF is 4294967295, past the 32-bit range, and so a type mismatch
    // instead of -1. A blank may split decimal digits, as in "1 000", but not radix digits, as in
    // "&H1 F".
    const std::vector<IntegerCase> cases = {
        // fields and blanks
        {"", Status::Accepted, 0},
        {" 7 ", Status::Accepted, 7},
        {"1 000", Status::Accepted, 1000},
        {"- 5", Status::Accepted, -5},
        {"12,3", Status::RedoFromStart, 0},
        {"5,", Status::RedoFromStart, 0},
        // the 32-bit range and rounding ties to even
        {"2147483647", Status::Accepted, 2147483647},
        {"2147483648", Status::Overflow, 0},
        {"-2147483648", Status::Accepted, smallest},
        {"-2147483649", Status::Overflow, 0},
        {"2147483647.5", Status::Overflow, 0},
        {"2147483646.5", Status::Accepted, 2147483646},
        {"-2147483648.5", Status::Accepted, smallest},
        {"2.5", Status::Accepted, 2},
        {"3.5", Status::Accepted, 4},
        {"-2.5", Status::Accepted, -2},
        {"0.5", Status::Accepted, 0},
        {"2.51", Status::Accepted, 3},
        {"1e3", Status::Accepted, 1000},
        {"1e400", Status::Overflow, 0},
        {"1e99999", Status::Overflow, 0},
        {"0e99999", Status::Accepted, 0},
        {"1e-400", Status::Accepted, 0},
        // stray text
        {"abc", Status::RedoFromStart, 0},
        {"12abc", Status::RedoFromStart, 0},
        {"1-2", Status::RedoFromStart, 0},
        {"1+2", Status::RedoFromStart, 0},
        {"1.2.3", Status::RedoFromStart, 0},
        {"..5", Status::RedoFromStart, 0},
        {"\"5\"", Status::RedoFromStart, 0},
        {"--5", Status::RedoFromStart, 0},
        // numbers without mantissa digits
        {"1e", Status::Accepted, 1},
        {"1E+", Status::Accepted, 1},
        {"e5", Status::Accepted, 0},
        {"-", Status::Accepted, 0},
        {".", Status::Accepted, 0},
        {"..", Status::Accepted, 0},
        {"+", Status::Accepted, 0},
        {"1d2", Status::Accepted, 100},
        {"1 e 2", Status::Accepted, 100},
        // type suffixes
        {"5%", Status::Accepted, 5},
        {"-32768%", Status::Accepted, -32768},
        {"32768%", Status::TypeMismatch, 0},
        {"5.5%", Status::TypeMismatch, 0},
        {"40000%", Status::TypeMismatch, 0},
        {"5.5&", Status::TypeMismatch, 0},
        {"3000000000&", Status::TypeMismatch, 0},
        {"1e3&", Status::TypeMismatch, 0},
        {"40000&", Status::Accepted, 40000},
        {"5#", Status::Accepted, 5},
        {"5!", Status::Accepted, 5},
        {"5 #", Status::Accepted, 5},
        {"5%%", Status::RedoFromStart, 0},
        // radix forms
        {"&H10", Status::Accepted, 16},
        {"&h1f", Status::Accepted, 31},
        {"&O17", Status::Accepted, 15},
        {"&17", Status::Accepted, 15},
        {"&18", Status::RedoFromStart, 0},
        {"&HFFFF", Status::Accepted, -1},
        {"&H8000", Status::Accepted, -32768},
        {"&H7FFF", Status::Accepted, 32767},
        {"&HFFFF&", Status::Accepted, 65535},
        {"&H10000", Status::Accepted, 65536},
        {"&HFFFFFFFF", Status::Accepted, -1},
        {"&H80000000", Status::Accepted, smallest},
        {"&H-10", Status::Accepted, -16},
        {"&-17", Status::Accepted, -15},
        {"&H-80000000&", Status::Accepted, smallest},
        {"&HFFFFFFFF&", Status::TypeMismatch, 0},
        {"&HFFFF%", Status::Accepted, -1},
        {"&H10000%", Status::TypeMismatch, 0},
        {"&H1 F", Status::RedoFromStart, 0},
        {" &H1F ", Status::Accepted, 31},
    };
    for (const IntegerCase& c : cases) {
        // Names the row in a failure message, since all rows fail at the same source lines.
        SCOPED_TRACE(std::string("line \"") + c.line + "\"");
        const ConversionResult result = convertAnswerLine(c.line, OneInteger);
        // ASSERT leaves the whole test, so the rows after a wrong status are not run.
        ASSERT_EQ(statusName(result.status), std::string(statusName(c.status)));
        if (c.status != Status::Accepted) {
            // A refused line gives back no values, so the rest of the loop body, which reads
            // values[0], must be skipped.
            EXPECT_TRUE(result.values.empty());
            continue;
        }
        ASSERT_EQ(result.values.size(), 1u);
        EXPECT_EQ(result.values[0].integer, c.value);
    }
}

struct DoubleCase {
    const char* line;
    Status status;
    double value;
};

// Compares bits because 0.0 == -0.0 holds: only this way does the row "-0" show that the result
// must be +0.
void expectSameDouble(double actual, double expected) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(actual), std::bit_cast<std::uint64_t>(expected))
        << "actual " << describe(actual) << ", expected " << describe(expected);
}

// Where a decimal has no exact double, the expected value comes from strtod instead of a literal,
// which keeps the two rows that differ from the nearest double explicit. A suffix still restricts
// the number although the target is a double: "5.5%" is refused, while "5%" gives 5.0.
TEST(ConvertAnswerLine, OneDoubleTarget) {
    const double largest = std::numeric_limits<double>::max();
    const std::vector<DoubleCase> cases = {
        {"", Status::Accepted, 0.0},
        {"0.1", Status::Accepted, nearestDouble("0.1")},
        {"0.3", Status::Accepted, nearestDouble("0.3")},
        {"123.456", Status::Accepted, nearestDouble("123.456")},
        {"3.14159265358979323846", Status::Accepted, nearestDouble("3.14159265358979323846")},
        {"-2.5", Status::Accepted, -2.5},
        {"1 000", Status::Accepted, 1000.0},
        {"1D2", Status::Accepted, 100.0},
        {"2147483648", Status::Accepted, 2147483648.0},
        // the two deliberate departures from the nearest double
        {"0.05109", Status::Accepted, nextDown(nearestDouble("0.05109"))},
        {"8.3e26", Status::Accepted, nextUp(nearestDouble("8.3e26"))},
        // the top of the range: the threshold is the midpoint 1.7976931348623158079...e308
        // between the largest double and 2^1024
        {"1.7976931348623158e308", Status::Accepted, largest},
        {"1.79769313486231581e308", Status::Overflow, 0.0},
        {"1.8e308", Status::Overflow, 0.0},
        {"1e400", Status::Overflow, 0.0},
        {"-1e400", Status::Overflow, 0.0},
        // below the range: zero without a message
        {"1e-400", Status::Accepted, 0.0},
        {"1e-40000", Status::Accepted, 0.0},
        {"0e400", Status::Accepted, 0.0},
        // no nonzero digit: +0 whatever the sign
        {"-0", Status::Accepted, 0.0},
        {"e5", Status::Accepted, 0.0},
        {"-", Status::Accepted, 0.0},
        {".", Status::Accepted, 0.0},
        {"..", Status::Accepted, 0.0},
        {"+", Status::Accepted, 0.0},
        {"1e", Status::Accepted, 1.0},
        // suffixes do not change the value
        {"5#", Status::Accepted, 5.0},
        {"5!", Status::Accepted, 5.0},
        {"5%", Status::Accepted, 5.0},
        {"5.5%", Status::TypeMismatch, 0.0},
        // radix values exactly
        {"&HFFFF", Status::Accepted, -1.0},
        {"&HFFFF&", Status::Accepted, 65535.0},
        {"&HFFFFFFFF", Status::Accepted, -1.0},
        {"&H7FFFFFFF", Status::Accepted, 2147483647.0},
        {"abc", Status::RedoFromStart, 0.0},
    };
    for (const DoubleCase& c : cases) {
        SCOPED_TRACE(std::string("line \"") + c.line + "\"");
        const ConversionResult result = convertAnswerLine(c.line, OneDouble);
        ASSERT_EQ(statusName(result.status), std::string(statusName(c.status)));
        if (c.status != Status::Accepted) {
            EXPECT_TRUE(result.values.empty());
            continue;
        }
        ASSERT_EQ(result.values.size(), 1u);
        expectSameDouble(result.values[0].real, c.value);
    }
}

// Refused rows leave `values` empty, which is itself an expectation.
struct FourDoublesCase {
    const char* line;
    Status status;
    std::vector<double> values;
};

// Three commas make four fields, and an empty field counts as 0. So "1,2,3," is accepted with a
// last value of 0, "1,2,3" is one field short and "1,2,3,4," one too many.
TEST(ConvertAnswerLine, FourDoubleTargets) {
    const std::vector<FourDoublesCase> cases = {
        {",,,", Status::Accepted, {0.0, 0.0, 0.0, 0.0}},
        {"1,2,3,", Status::Accepted, {1.0, 2.0, 3.0, 0.0}},
        {" 0.5 , -1 ,2e1, &H10 ", Status::Accepted, {0.5, -1.0, 20.0, 16.0}},
        {"1 #,2!,3%,4&", Status::Accepted, {1.0, 2.0, 3.0, 4.0}},
        {"1,2,3", Status::RedoFromStart, {}},
        {"", Status::RedoFromStart, {}},
        {"1,2,3,4,", Status::RedoFromStart, {}},
        {"1,2,3,4,5", Status::RedoFromStart, {}},
        {"1;2;3;4", Status::RedoFromStart, {}},
        // fields are judged left to right: the first failing one decides
        {"1e400,x,y,z", Status::Overflow, {}},
        {"x,1e400,1,1", Status::RedoFromStart, {}},
        {"1,2,5.5%,1e400", Status::TypeMismatch, {}},
        {"1,2,3,1e400", Status::Overflow, {}},
    };
    for (const FourDoublesCase& c : cases) {
        SCOPED_TRACE(std::string("line \"") + c.line + "\"");
        const ConversionResult result = convertAnswerLine(c.line, FourDoubles);
        ASSERT_EQ(statusName(result.status), std::string(statusName(c.status)));
        // Covers refused lines too: their size must be 0, even when fields before the failing one
        // were good, and the loop below then does nothing.
        ASSERT_EQ(result.values.size(), c.values.size());
        for (std::size_t i = 0; i < c.values.size(); ++i) expectSameDouble(result.values[i].real, c.values[i]);
    }
}

// `next` is the index in `text` at which reading must stop.
struct ReadingPointCase {
    const char* text;
    std::size_t next;
};

// In "5 # ," the blank before the suffix and the one after it are both consumed, leaving the comma
// at index 4. Tabs and newlines count as blanks as well. Reading a field succeeds even when stray
// text follows: "1-2" stops at index 1 with status Accepted, although the whole line "1-2" is
// refused.
TEST(ParseNumericField, StopsAfterSuffixAndFollowingBlanks) {
    const std::vector<ReadingPointCase> cases = {
        {" 7 ,x", 3}, {"7", 1}, {"5 # ,", 4}, {"&H1 F", 4}, {"1-2", 1}, {"..5", 2}, {"1.2.3", 3}, {"\t\n12\n,", 5},
    };
    for (const ReadingPointCase& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        const FieldConversion field = parseNumericField(c.text, 0, TargetKind::DoubleTarget);
        ASSERT_EQ(field.status, Status::Accepted);
        EXPECT_EQ(field.next, c.next);
    }
}

// Every entry must be the 64-bit-significand value nearest to its power of ten; glibc's strtold
// rounds the decimal text correctly and serves as the independent computation.
TEST(PowersOfTen, EachEntryIsTheNearestExtendedValue) {
    // Rebuilds the expected order of the table: 1 to 7, then 8 to 56 in steps of 8, then 64 to 320
    // in steps of 64, followed by the same exponents negated, 38 in all. These are the octal
    // digits of an exponent, so one up to 383 needs at most three entries: 300 = 256 + 40 + 4.
    std::vector<int> expectedExponents;
    for (int sign : {1, -1}) {
        for (int k = 0, step = 1; k < 3; ++k, step *= 8) {
            for (int j = 1; j <= (k < 2 ? 7 : 5); ++j) expectedExponents.push_back(sign * j * step);
        }
    }
    // Must stop the test on a mismatch, because the loop indexes expectedExponents by the position
    // in PowersOfTen.
    ASSERT_EQ(expectedExponents.size(), PowersOfTen.size());
    for (std::size_t i = 0; i < PowersOfTen.size(); ++i) {
        const PowerOfTen& entry = PowersOfTen[i];
        EXPECT_EQ(entry.exponent, expectedExponents[i]) << "entry " << i;
        const std::string text = "1e" + std::to_string(expectedExponents[i]);
        const long double nearest = std::strtold(text.c_str(), nullptr);
        // Exact equality is meant: an entry wrong in its last bit has to fail.
        EXPECT_EQ(entry.value, nearest) << text;
    }
}

// Whatever the rounding of the intermediate products, the result is never farther than one
// double from the nearest: 18 kept digits and at most three rounded products err by far less.
TEST(DecimalToDouble, StaysWithinOneDoubleOfTheNearest) {
    // The fixed seed gives the same texts on every run with the same standard library, so a
    // failing trial can be repeated.
    std::mt19937_64 generator(20240611);
    // Goes past the 18 digits that are kept, so that texts with dropped digits are tried too.
    std::uniform_int_distribution<int> digitCount(1, 24);
    std::uniform_int_distribution<int> digit(0, 9);
    // The value stays below 10 to this power. At most 300 keeps overflow out of the test; down to
    // -335 reaches the subnormal doubles and values that become zero.
    std::uniform_int_distribution<int> magnitude(-335, 300);  // decimal exponent of the value
    for (int trial = 0; trial < 20000; ++trial) {
        std::string text;
        const int count = digitCount(generator);
        for (int i = 0; i < count; ++i) text.push_back(static_cast<char>('0' + digit(generator)));
        // Lies between 0 and the smaller of 9 and count, so the point may come before the first
        // digit or after the last but never beyond the text.
        const int digitsBeforePoint = digit(generator) % (count + 1);
        text.insert(text.begin() + digitsBeforePoint, '.');
        text.push_back('e');
        // Taking off the digits before the point keeps the size independent of where the point
        // went: digits 12345 with 2 before the point and magnitude 10 give 12.345e8, which is
        // 0.12345e10.
        text += std::to_string(magnitude(generator) - digitsBeforePoint);
        SCOPED_TRACE(text);

        const ConversionResult result = convertAnswerLine(text, OneDouble);
        ASSERT_EQ(result.status, Status::Accepted);
        const double actual = result.values[0].real;
        const double nearest = nearestDouble(text.c_str());
        // Next to zero the neighbour is the smallest subnormal, so a result of 0 passes where that
        // subnormal is the nearest double, and the other way round.
        EXPECT_TRUE(actual == nearest || actual == nextUp(nearest) || actual == nextDown(nearest))
            << "actual " << describe(actual) << ", nearest " << describe(nearest);
    }
}

}  // namespace
}  // namespace pagebin
