// Text forms of numbers: the integer text of stopping times, and the fixed-point fields of the
// report line with their rounding and overflow ("%") forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pagebin {

// A blank or "-", the decimal digits, one blank: 57 gives " 57 ", -3 gives "-3 ".
std::string integerText(std::int32_t value);

// The longest integer text, " 2147483647 " or "-2147483648 ".
inline constexpr std::size_t IntegerTextMaxSize = 12;

// The integer text written to out[0 ..], which has room for IntegerTextMaxSize characters;
// returns its length. For the output of stopping times, without a string per line.
std::size_t writeIntegerText(std::int32_t value, char* out);

// 0.d1...dm x 10^exponent, 1 <= m <= 16, no trailing zero digit; the single digit "0" for zero.
struct DecimalDigits {
    std::string digits;
    int exponent = 0;
};

// The 16 significant digits of a finite nonzero double, rounded half up on its exact value.
DecimalDigits decimalDigits16(double x);

// D rounded half up to keepDigits significant digits (see formatField for the use).
DecimalDigits roundDigits(const DecimalDigits& d, int keepDigits);

// A field of integerPlaces "#", a point, decimalPlaces "#".
struct NumericField {
    int integerPlaces;
    int decimalPlaces;
};

inline constexpr NumericField PfaField{1, 4};
inline constexpr NumericField CedField{4, 2};

// x rounded half up to the field's decimals and right-aligned in it; a value too wide for the
// field is written after a "%", with all its integer digits or, beyond four extra places, as
// mantissa "D" signed two-digit exponent. -0 is written as 0.
std::string formatField(double x, NumericField field);

// "  PFA=" field "  CED=" field, without the line end.
std::string reportText(double pfa, double ced);

}  // namespace pagebin
