#include "numbers/number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace pagebin {

namespace {

constexpr int SignificantDigits = 16;

// The exact decimal expansion of a double has at most 767 significant digits, so with this many
// digits after the first one to_chars writes the exact value (padded with zeros), never a rounding.
constexpr int ExactExpansionPlaces = 800;

// Places taken by the "%" forms before the exponential form is used instead.
constexpr int MaxOverflowPlaces = 4;

const DecimalDigits Zero{"0", 0};

void removeTrailingZeros(std::string& digits) {
    const auto last = digits.find_last_not_of('0');
    digits.erase(last == std::string::npos ? 1 : last + 1);
}

// Keeps the first keep (1 <= keep < digits.size()) digits of 0.digits x 10^exponent and adds one
// unit to the last one kept when the next digit is 5 or more.
DecimalDigits roundHalfUp(std::string digits, int exponent, int keep) {
    const bool roundUp = digits[static_cast<std::size_t>(keep)] >= '5';
    digits.erase(static_cast<std::size_t>(keep));
    if (roundUp) {
        auto position = digits.size();
        while (position > 0 && digits[position - 1] == '9') {
            digits[position - 1] = '0';
            --position;
        }
        if (position == 0) {
            digits.front() = '1';  // all kept digits are 0 now; the trailing zeros go below
            ++exponent;
        } else {
            ++digits[position - 1];
        }
    }
    removeTrailingZeros(digits);
    return {digits, exponent};
}

// Places before the decimal point of the value: n for n >= 1, none for a fraction or zero.
int integerDigitCount(const DecimalDigits& d) { return d.digits == "0" ? 0 : std::max(d.exponent, 0); }

// The digit at a 1-based position of the digit string (d1 at 1), '0' outside it.
char digitAt(const DecimalDigits& d, int position) {
    if (position < 1 || position > static_cast<int>(d.digits.size())) {
        return '0';
    }
    return d.digits[static_cast<std::size_t>(position - 1)];
}

std::string digitRange(const DecimalDigits& d, int first, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += digitAt(d, first + i);
    }
    return text;
}

// The fitting layout: right-aligned in integerPlaces, with a "0" before the point when the value
// has no integer digits and a place is free for it. The caller guarantees the digits fit.
std::string alignedNumber(const std::string& integerDigits, const std::string& decimals, int integerPlaces,
                          bool negative) {
    const auto needed = integerDigits.size() + (negative ? 1 : 0);
    std::string text(static_cast<std::size_t>(integerPlaces) - needed, ' ');
    std::string integerPart = integerDigits;
    if (integerPart.empty() && !text.empty()) {
        text.pop_back();
        integerPart.push_back('0');
    }
    if (negative) {
        text += '-';
    }
    text += integerPart;
    text += '.';
    text += decimals;
    return text;
}

// The value rounded half up, away from zero, to the given number of decimals.
DecimalDigits roundedToDecimals(const DecimalDigits& d, int decimalPlaces) {
    return roundDigits(d, d.exponent + decimalPlaces);
}

std::string exponentText(int exponent) {
    const std::string magnitude = std::to_string(std::abs(exponent));
    std::string text(1, exponent >= 0 ? '+' : '-');
    if (magnitude.size() < 2) {
        text += '0';
    }
    text += magnitude;
    return text;
}

}  // namespace

std::string integerText(std::int32_t value) {
    std::array<char, IntegerTextMaxSize> text{};
    return {text.data(), writeIntegerText(value, text.data())};
}

std::size_t writeIntegerText(std::int32_t value, char* out) {
    const std::int64_t wide = value;
    out[0] = value < 0 ? '-' : ' ';
    char* end = std::to_chars(out + 1, out + IntegerTextMaxSize - 1, wide < 0 ? -wide : wide).ptr;
    *end++ = ' ';
    return static_cast<std::size_t>(end - out);
}

DecimalDigits decimalDigits16(double x) {
    // Scientific form d.ddd...e[+-]xx of |x|: the value is 0.dddd... x 10^(xx + 1).
    std::array<char, ExactExpansionPlaces + 16> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), std::fabs(x),
                                      std::chars_format::scientific, ExactExpansionPlaces);
    const std::string expansion(text.data(), result.ptr);
    const auto exponentMark = expansion.find('e');
    const std::string digits = expansion.substr(0, 1) + expansion.substr(2, exponentMark - 2);
    int decimalExponent = 0;
    const char* exponentStart = expansion.data() + exponentMark + 1;
    if (*exponentStart == '+') {
        ++exponentStart;
    }
    std::from_chars(exponentStart, expansion.data() + expansion.size(), decimalExponent);
    return roundHalfUp(digits, decimalExponent + 1, SignificantDigits);
}

DecimalDigits roundDigits(const DecimalDigits& d, int keepDigits) {
    if (keepDigits >= static_cast<int>(d.digits.size())) {
        return d;
    }
    if (keepDigits > 0) {
        return roundHalfUp(d.digits, d.exponent, keepDigits);
    }
    if (keepDigits == 0 && d.digits.front() >= '5') {
        return {"1", d.exponent + 1};
    }
    return Zero;
}

std::string formatField(double x, NumericField field) {
    const bool negative = x < 0;
    const DecimalDigits rounded = x == 0 ? Zero : roundedToDecimals(decimalDigits16(x), field.decimalPlaces);
    const int integerDigits = integerDigitCount(rounded);
    const int placesNeeded = integerDigits + (negative ? 1 : 0);
    const std::string decimals = digitRange(rounded, rounded.exponent + 1, field.decimalPlaces);

    if (placesNeeded <= field.integerPlaces) {
        return alignedNumber(digitRange(rounded, 1, integerDigits), decimals, field.integerPlaces, negative);
    }
    std::string text(1, '%');
    if (placesNeeded - field.integerPlaces <= MaxOverflowPlaces) {
        if (negative) {
            text += '-';
        }
        text += digitRange(rounded, 1, integerDigits);
        text += '.';
        text += decimals;
        return text;
    }

    // Exponential form: one place of the field stays reserved for the sign.
    const int mantissaDigits = field.integerPlaces - 1;
    const DecimalDigits mantissa = roundDigits(rounded, mantissaDigits + field.decimalPlaces);
    const int exponent = integerDigitCount(mantissa) - mantissaDigits;
    text += alignedNumber(digitRange(mantissa, 1, mantissaDigits),
                          digitRange(mantissa, mantissaDigits + 1, field.decimalPlaces), mantissaDigits + 1, negative);
    text += 'D';
    text += exponentText(exponent);
    return text;
}

std::string reportText(double pfa, double ced) {
    std::string text = "  PFA=";
    text += formatField(pfa, PfaField);
    text += "  CED=";
    text += formatField(ced, CedField);
    return text;
}

}  // namespace pagebin
