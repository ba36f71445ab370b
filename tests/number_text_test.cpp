// Text forms of numbers: stopping times, the 16-digit decimal form of a double, and the two
// fields of the report line with their rounding and overflow forms.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "exact_decimal.h"
#include "numbers/number_text.h"

namespace pagebin {
namespace {

TEST(IntegerText, SignDigitsAndOneBlank) {
    struct Row {
        std::int32_t value;
        const char* text;
    };
    const Row rows[] = {
        {57, " 57 "},
        {5000, " 5000 "},
        {-3, "-3 "},
        {0, " 0 "},
        {std::numeric_limits<std::int32_t>::max(), " 2147483647 "},
        {std::numeric_limits<std::int32_t>::min(), "-2147483648 "},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(integerText(row.value), row.text) << "value " << row.value;
    }
}

TEST(ReportFields, FixedOverflowAndExponentialForms) {
    struct Row {
        double value;
        const char* pfa;
        const char* ced;
    };
    const Row rows[] = {
        {0.0, "0.0000", "   0.00"},
        {-0.0, "0.0000", "   0.00"},
        {0.00004999, "0.0000", "   0.00"},
        {0.00005, "0.0001", "   0.00"},
        {0.00015, "0.0002", "   0.00"},
        {0.004999, "0.0050", "   0.00"},
        {0.005, "0.0050", "   0.01"},
        {0.05, "0.0500", "   0.05"},
        {0.12345, "0.1235", "   0.12"},
        {0.125, "0.1250", "   0.13"},
        {1.0 / 3.0, "0.3333", "   0.33"},
        {2.0 / 3.0, "0.6667", "   0.67"},
        {0.9999499, "0.9999", "   1.00"},
        {0.99995, "1.0000", "   1.00"},
        {1.0, "1.0000", "   1.00"},
        {1.005, "1.0050", "   1.01"},
        {2.675, "2.6750", "   2.68"},
        {12.345, "%12.3450", "  12.35"},
        {1234.565, "%1234.5650", "1234.57"},
        {4999.5, "%4999.5000", "4999.50"},
        {9999.994, "%9999.9940", "9999.99"},
        {9999.995, "%9999.9950", "%10000.00"},
        {10000.0, "%10000.0000", "%10000.00"},
        {12345.678, "%12345.6780", "%12345.68"},
        {99999999.0, "%0.1000D+09", "%99999999.00"},
        {100000000.0, "%0.1000D+09", "% 100.00D+06"},
        {123456789.0, "%0.1235D+09", "% 123.46D+06"},
        {200000012.345, "%0.2000D+09", "% 200.00D+06"},
        {-0.5, "-.5000", "  -0.50"},
        // Negative values past the field, laid out by the same steps: the sign takes a place of
        // its own in the "%" form, and the reserved sign place in the exponential form.
        {-0.00004, "-.0000", "  -0.00"},
        {-1.5, "%-1.5000", "  -1.50"},
        {-9999.5, "%-9999.5000", "%-9999.50"},
        {-123456789.0, "%-.1235D+09", "%-123.46D+06"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(formatField(row.value, PfaField), row.pfa) << "value " << row.value;
        EXPECT_EQ(formatField(row.value, CedField), row.ced) << "value " << row.value;
    }
}

TEST(ReportLine, LiteralTextAroundBothFields) {
    struct Row {
        double pfa;
        double ced;
        const char* text;
    };
    const Row rows[] = {
        {0.05, 12.345, "  PFA=0.0500  CED=  12.35"},
        {0.0, 0.0, "  PFA=0.0000  CED=   0.00"},
        {0.0, 12345.678, "  PFA=0.0000  CED=%12345.68"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(reportText(row.pfa, row.ced), row.text) << "pfa " << row.pfa << " ced " << row.ced;
    }
}

// Expected digits are read off the exact binary value of each double, written out by hand in
// the comment of each row.
TEST(DecimalDigits16, HalfUpOnTheExactValue) {
    struct Row {
        double value;
        const char* digits;
        int exponent;
    };
    const Row rows[] = {
        // 1234567890123456.5 is exact: the rest is exactly one half, and it rounds up even
        // though the 16th digit is even.
        {1234567890123456.5, "1234567890123457", 16},
        // 1234567890123456.25 is exact: the rest is a quarter.
        {1234567890123456.25, "1234567890123456", 16},
        // 212345678901234.15625 is exact: 17th digit 5, then 625.
        {212345678901234.15625, "2123456789012342", 15},
        // Its neighbour below, 212345678901234.125: 17th digit 2.
        {212345678901234.125, "2123456789012341", 15},
        // 0.000149999999999999986859...: 1499999999999999, then 8, rounds up to 0.00015.
        {0.00015, "15", -3},
        // 1.00499999999999989341...: 1004999999999999, then 8, rounds up to 1.005.
        {1.005, "1005", 1},
        // 200000012.34499999880...: 2000000123449999, then 9; the carry runs through four 9s.
        {200000012.345, "200000012345", 9},
        // 9.9999999999999999190...e-300: seventeen 9s, the carry leaves the first digit.
        {1e-299, "1", -298},
        // 99999999999999991611392: sixteen 9s, then 1.
        {1e23, "9999999999999999", 23},
        // 4.9406564584124654417...e-324, the smallest subnormal.
        {std::numeric_limits<double>::denorm_min(), "4940656458412465", -323},
        // 1.7976931348623157081...e308, the largest finite double.
        {std::numeric_limits<double>::max(), "1797693134862316", 309},
        // The sign is not part of the digits.
        {-2.5, "25", 1},
    };
    for (const Row& row : rows) {
        const DecimalDigits d = decimalDigits16(row.value);
        EXPECT_EQ(d.digits, row.digits) << std::hexfloat << row.value;
        EXPECT_EQ(d.exponent, row.exponent) << std::hexfloat << row.value;
    }
}

TEST(RoundDigits, KeepsCountedDigitsRoundingHalfUp) {
    struct Row {
        DecimalDigits in;
        int keep;
        DecimalDigits out;
    };
    const Row rows[] = {
        {{"12345", 2}, 5, {"12345", 2}}, {{"12345", 2}, 9, {"12345", 2}}, {{"12345", 2}, 4, {"1235", 2}},
        {{"12344", 2}, 4, {"1234", 2}},  {{"12345", 2}, 3, {"123", 2}},   {{"19951", -3}, 3, {"2", -3}},
        {{"99951", 7}, 3, {"1", 8}},     {{"99949", 7}, 3, {"999", 7}},   {{"5", -4}, 0, {"1", -3}},
        {{"4999", -4}, 0, {"0", 0}},     {{"9", 3}, -1, {"0", 0}},        {{"0", 0}, 0, {"0", 0}},
    };
    for (const Row& row : rows) {
        const DecimalDigits d = roundDigits(row.in, row.keep);
        EXPECT_EQ(d.digits, row.out.digits) << row.in.digits << " e" << row.in.exponent << " keep " << row.keep;
        EXPECT_EQ(d.exponent, row.out.exponent) << row.in.digits << " e" << row.in.exponent << " keep " << row.keep;
    }
}

// The 16-digit form from the double's exact value in big integers.
DecimalDigits referenceDigits16(double x) { return testing::sixteenDigits(testing::exactDecimal(x)); }

TEST(DecimalDigits16, AgreesWithExactIntegerArithmetic) {
    std::mt19937_64 generator(20240601);
    std::vector<double> values;

    // Doubles of every magnitude and sign, from uniformly drawn bit patterns.
    for (int i = 0; i < 20000; ++i) {
        const double x = std::bit_cast<double>(generator());
        if (std::isfinite(x) && x != 0) {
            values.push_back(x);
        }
    }
    // Doubles next to a 17-digit decimal that ends in 5, where the 17th digit decides the rounding.
    std::uniform_int_distribution<std::uint64_t> seventeenDigits(10'000'000'000'000'000, 99'999'999'999'999'999);
    std::uniform_int_distribution<int> decimalExponent(-320, 300);
    for (int i = 0; i < 5000; ++i) {
        const std::string text =
            std::to_string(seventeenDigits(generator) / 10 * 10 + 5) + "e" + std::to_string(decimalExponent(generator));
        double nearest = 0;
        std::from_chars(text.data(), text.data() + text.size(), nearest);
        for (const double x : {std::nextafter(nearest, 0.0), nearest, std::nextafter(nearest, HUGE_VAL)}) {
            if (std::isfinite(x) && x != 0) {
                values.push_back(x);
            }
        }
    }

    for (const double x : values) {
        const DecimalDigits expected = referenceDigits16(x);
        const DecimalDigits actual = decimalDigits16(x);
        ASSERT_EQ(actual.digits, expected.digits) << std::hexfloat << x;
        ASSERT_EQ(actual.exponent, expected.exponent) << std::hexfloat << x;
    }
}

}  // namespace
}  // namespace pagebin
