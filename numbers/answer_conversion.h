// Conversion of one entered answer line into its values: the field split, the decimal and radix
// number syntax with type suffixes, and the decimal-to-double conversion on the 64-bit-significand
// format. Errors are values with a named reason; nothing here prints.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pagebin {

enum class TargetKind { IntegerTarget, DoubleTarget };

// One converted value; `integer` is set for IntegerTarget, `real` for DoubleTarget.
struct AnswerValue {
    std::int32_t integer = 0;
    double real = 0.0;
};

enum class ConversionStatus {
    Accepted,
    RedoFromStart,  // fields do not end in a comma or the line end: too few, too many, stray text
    Overflow,       // error 6
    TypeMismatch,   // error 13
};

struct ConversionResult {
    ConversionStatus status = ConversionStatus::Accepted;
    std::vector<AnswerValue> values;  // one per target when Accepted, empty otherwise
};

// Splits the line into one field per target (separated by commas, nothing after the last) and
// converts each field; a refused line yields no values at all.
ConversionResult convertAnswerLine(std::string_view line, const std::vector<TargetKind>& request);

// One field converted from `start` on. `next` is the reading point after the number, its type
// suffix and the blanks that follow; it is meaningful only when the status is Accepted. Only
// Accepted, Overflow and TypeMismatch are returned: whether the field is followed by what the
// line needs there is for the caller to judge.
struct FieldConversion {
    ConversionStatus status = ConversionStatus::Accepted;
    AnswerValue value;
    std::size_t next = 0;
};

FieldConversion parseNumericField(std::string_view text, std::size_t start, TargetKind kind);

// The digits of a decimal number as the field syntax delivers them: the value is
// 0.d1d2d3... x 10^(pointPosition + exponent), d1 being the first nonzero digit.
struct DecimalNumber {
    bool negative = false;
    std::string significantDigits;  // from the first nonzero digit on, all of them; empty for 0
    int pointPosition = 0;          // 123.4 has 3, 0.05 has -1
    int exponent = 0;               // the exponent part, already limited to -32767 ... 32767
};

// Decimal to double as the dialogue reads numbers; `overflowed` is set when the value reaches
// the overflow threshold. Exposed for the tests and for other programs that share the syntax.
struct DecimalConversion {
    double value = 0.0;
    bool overflowed = false;
};

DecimalConversion decimalToDouble(const DecimalNumber& number);

// The scale factors of the conversion: the 64-bit-significand value nearest to 10^exponent (ties
// to even) for exponents j * 8^k, j = 1 ... 7 at k = 0 and 1, j = 1 ... 5 at k = 2, and their
// negatives. Entry k * 7 + j - 1 holds 10^(j * 8^k); PowersOfTenCount / 2 entries later stands
// 10^-(j * 8^k).
struct PowerOfTen {
    int exponent;
    long double value;
};

inline constexpr std::size_t PowersOfTenCount = 38;
extern const std::array<PowerOfTen, PowersOfTenCount> PowersOfTen;

}  // namespace pagebin
