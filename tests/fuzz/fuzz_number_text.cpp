// Fuzz target: decimalDigits16 and formatField on doubles, against an exact computation done
// another way: the double's exact value as a big integer (tests/exact_decimal.h), and the field
// laid out here from the value rounded to the field's decimals as a decimal integer.
//
// Input: byte 0 chooses how the double is made, (byte 0 / 4) the extra field that is checked
// besides the PFA and CED fields (1 ... 8 integer places, 1 ... 8 decimal places).
//   0: any finite bit pattern (the next 8 bytes);
//   1: next to a point where the 16th significant digit changes: the nearest double to
//      0.d1...d16 5 x 10^n, moved by -3 ... 3 units in the last place;
//   2: next to a point where the extra field's last decimal changes: the nearest double to
//      K.f1...fF 5, moved by -3 ... 3 units in the last place;
//   3: a quotient of two integers, as the estimates of the report are computed.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exact_decimal.h"
#include "fuzz/fuzz_check.h"
#include "numbers/number_text.h"

namespace pagebin::fuzz {
namespace {

using testing::exactDecimal;
using testing::incremented;
using testing::sixteenDigits;

// round(value * 10^places) half up, as decimal digits without leading zeros ("0" for zero), of
// the value 0.digits x 10^exponent.
std::string scaledAndRounded(const DecimalDigits& value, int places) {
    const int integerDigits = value.exponent + places;
    if (integerDigits < 0 || value.digits == "0") return "0";
    std::string padded = value.digits + std::string(static_cast<std::size_t>(integerDigits) + 1, '0');
    std::string kept = padded.substr(0, static_cast<std::size_t>(integerDigits));
    if (padded[static_cast<std::size_t>(integerDigits)] >= '5' && incremented(kept)) kept.insert(0, "1");
    const std::size_t first = kept.find_first_not_of('0');
    return first == std::string::npos ? "0" : kept.substr(first);
}

// A scaled integer (value = digits x 10^-places) split at its point: integer digits without
// leading zeros (none for a value below 1), and exactly `places` decimals.
struct FixedPoint {
    std::string integerDigits;
    std::string decimals;
};

FixedPoint splitAtPoint(const std::string& scaled, int places) {
    const auto count = static_cast<std::size_t>(places);
    std::string all = scaled.size() < count ? std::string(count - scaled.size(), '0') + scaled : scaled;
    FixedPoint fixed{all.substr(0, all.size() - count), all.substr(all.size() - count)};
    const std::size_t first = fixed.integerDigits.find_first_not_of('0');
    fixed.integerDigits = first == std::string::npos ? "" : fixed.integerDigits.substr(first);
    return fixed;
}

// The field rule, from the value's 16 digits (empty for zero).
std::string expectedField(bool negative, const DecimalDigits& digits, NumericField field) {
    const int integerPlaces = field.integerPlaces;
    const int places = field.decimalPlaces;
    const std::string scaled = scaledAndRounded(digits, places);
    const FixedPoint fixed = splitAtPoint(scaled, places);
    const int needed = static_cast<int>(fixed.integerDigits.size()) + (negative ? 1 : 0);
    const std::string sign = negative ? "-" : "";

    if (needed <= integerPlaces) {
        const int blanks = integerPlaces - needed;
        if (fixed.integerDigits.empty() && blanks >= 1) {
            return std::string(static_cast<std::size_t>(blanks - 1), ' ') + sign + "0." + fixed.decimals;
        }
        return std::string(static_cast<std::size_t>(blanks), ' ') + sign + fixed.integerDigits + "." + fixed.decimals;
    }
    if (needed - integerPlaces <= 4) return "%" + sign + fixed.integerDigits + "." + fixed.decimals;

    // Exponential: the scaled integer rounded once more to k + F significant digits.
    const int mantissaDigits = integerPlaces - 1;
    const auto significant = static_cast<std::size_t>(mantissaDigits + places);
    const std::size_t dropped = scaled.size() - significant;  // positive: the value needs many places
    std::string kept = scaled.substr(0, significant);
    if (scaled[significant] >= '5' && incremented(kept)) kept.insert(0, "1");
    const int integerDigitsOfRounded = static_cast<int>(kept.size() + dropped) - places;
    const int exponent = integerDigitsOfRounded - mantissaDigits;
    const std::string mantissaSign = negative ? "-" : (mantissaDigits == 0 ? "0" : " ");
    const std::string magnitude = std::to_string(std::abs(exponent));
    return "%" + mantissaSign + kept.substr(0, static_cast<std::size_t>(mantissaDigits)) + "." +
           kept.substr(static_cast<std::size_t>(mantissaDigits), static_cast<std::size_t>(places)) + "D" +
           (exponent >= 0 ? "+" : "-") + (magnitude.size() < 2 ? "0" : "") + magnitude;
}

std::string describe(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g (%a)", x, x);
    return text;
}

void checkValue(double x, NumericField extraField) {
    DecimalDigits digits{"0", 0};
    if (x != 0) {
        digits = sixteenDigits(exactDecimal(x));
        const DecimalDigits got = decimalDigits16(x);
        check(got.digits == digits.digits && got.exponent == digits.exponent,
              "decimalDigits16 of " + describe(x) + " gives 0." + got.digits + "e" + std::to_string(got.exponent) +
                  ", exactly 0." + digits.digits + "e" + std::to_string(digits.exponent));
    }
    for (const NumericField field : {PfaField, CedField, extraField}) {
        const std::string expected = expectedField(x < 0, digits, field);
        const std::string got = formatField(x, field);
        check(got == expected, "formatField of " + describe(x) + " with " + std::to_string(field.integerPlaces) + "." +
                                   std::to_string(field.decimalPlaces) + " places gives \"" + got + "\", expected \"" +
                                   expected + "\"");
    }
}

std::string digitsFrom(ByteReader& input, int count) {
    std::string digits;
    for (int i = 0; i < count; ++i) digits += static_cast<char>('0' + input.byte() % 10);
    return digits;
}

double movedByUnits(double x, int units) {
    for (; units > 0; --units) x = std::nextafter(x, HUGE_VAL);
    for (; units < 0; ++units) x = std::nextafter(x, -HUGE_VAL);
    return x;
}

}  // namespace
}  // namespace pagebin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pagebin;
    using namespace pagebin::fuzz;
    ByteReader input(data, size);
    const std::uint8_t choice = input.byte();
    const NumericField extraField{1 + (choice >> 2) % 8, 1 + (choice >> 5)};
    double x = 0;
    switch (choice % 4) {
        case 0: {
            x = std::bit_cast<double>(input.unsignedValue(8));
            break;
        }
        case 1: {
            const bool negative = input.byte() & 1;
            std::string digits = digitsFrom(input, 16);
            if (digits[0] == '0') digits[0] = '1';
            const int exponent = -323 + static_cast<int>(input.unsignedValue(2) % 633);
            const std::string text = (negative ? "-0." : "0.") + digits + "5e" + std::to_string(exponent);
            x = movedByUnits(std::strtod(text.c_str(), nullptr), static_cast<int>(input.byte() % 7) - 3);
            break;
        }
        case 2: {
            const bool negative = input.byte() & 1;
            const std::uint64_t whole = input.unsignedValue(8) % 100000000000ull;
            const std::string text = (negative ? "-" : "") + std::to_string(whole >> (input.byte() % 40)) + "." +
                                     digitsFrom(input, extraField.decimalPlaces) + "5";
            x = movedByUnits(std::strtod(text.c_str(), nullptr), static_cast<int>(input.byte() % 7) - 3);
            break;
        }
        default: {
            const auto numerator = static_cast<std::int32_t>(input.unsignedValue(4));
            const auto denominator = static_cast<std::int32_t>(input.unsignedValue(4));
            if (denominator == 0) return 0;
            x = static_cast<double>(numerator) / static_cast<double>(denominator);
            break;
        }
    }
    if (!std::isfinite(x)) return 0;
    checkValue(x, extraField);
    return 0;
}
