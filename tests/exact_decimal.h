// The exact decimal value of a double, computed with big integers in base 10^9 (m * 2^e
// expanded through products by 2 or by 5), and its 16 significant digits rounded half up: a
// reference for the report's number forms that shares nothing with the code under test.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "numbers/number_text.h"

namespace pagebin::testing {

inline constexpr std::uint32_t LimbBase = 1000000000;

// A non-negative integer in base 10^9, lowest limb first.
using BigInteger = std::vector<std::uint32_t>;

inline void multiplyBy(BigInteger& n, std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : n) {
        const std::uint64_t product = static_cast<std::uint64_t>(limb) * factor + carry;
        limb = static_cast<std::uint32_t>(product % LimbBase);
        carry = product / LimbBase;
    }
    while (carry != 0) {
        n.push_back(static_cast<std::uint32_t>(carry % LimbBase));
        carry /= LimbBase;
    }
}

// Multiplies by base^count, `chunk` being the largest power of the base that keeps one
// factor below 2^32 and `chunkPower` its exponent.
inline void multiplyByPower(BigInteger& n, std::uint32_t base, int count, std::uint32_t chunk, int chunkPower) {
    for (; count >= chunkPower; count -= chunkPower) multiplyBy(n, chunk);
    for (; count > 0; --count) multiplyBy(n, base);
}

inline std::string decimalText(const BigInteger& n) {
    std::string text = std::to_string(n.back());
    for (std::size_t i = n.size() - 1; i-- > 0;) {
        const std::string limb = std::to_string(n[i]);
        text += std::string(9 - limb.size(), '0') + limb;
    }
    return text;
}

// The exact value of |x| (finite, nonzero) as 0.digits x 10^exponent, every digit kept.
inline DecimalDigits exactDecimal(double x) {
    int binaryExponent = 0;
    const double fraction = std::frexp(std::fabs(x), &binaryExponent);  // |x| = fraction * 2^binaryExponent
    const auto significand = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    binaryExponent -= 53;
    BigInteger n{static_cast<std::uint32_t>(significand % LimbBase),
                 static_cast<std::uint32_t>(significand / LimbBase)};
    if (n.back() == 0) n.pop_back();
    int decimalShift = 0;
    if (binaryExponent >= 0) {
        multiplyByPower(n, 2, binaryExponent, 1u << 29, 29);
    } else {
        // m / 2^k = m * 5^k / 10^k
        multiplyByPower(n, 5, -binaryExponent, 1220703125u, 13);
        decimalShift = binaryExponent;
    }
    const std::string digits = decimalText(n);
    return {digits, static_cast<int>(digits.size()) + decimalShift};
}

inline std::string withoutTrailingZeros(std::string digits) {
    const std::size_t last = digits.find_last_not_of('0');
    return last == std::string::npos ? "0" : digits.substr(0, last + 1);
}

// Adds one unit to the last digit of a digit string; true when the carry ran out of it (the
// string is then all zeros).
inline bool incremented(std::string& digits) {
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return false;
        }
        digits[i] = '0';
    }
    return true;
}

// Sixteen significant digits, half up, from the exact expansion: the rest is one half or more
// exactly when its first digit is 5 or more.
inline DecimalDigits sixteenDigits(const DecimalDigits& exact) {
    if (exact.digits.size() <= 16) return {withoutTrailingZeros(exact.digits), exact.exponent};
    std::string kept = exact.digits.substr(0, 16);
    int exponent = exact.exponent;
    if (exact.digits[16] >= '5' && incremented(kept)) {
        kept = "1";
        ++exponent;
    }
    return {withoutTrailingZeros(kept), exponent};
}

}  // namespace pagebin::testing
