#include "numbers/answer_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace pagebin {

// The products of the decimal conversion are rounded to a 64-bit significand; on this target
// long double is exactly that format, and its arithmetic rounds every product to it.
static_assert(std::numeric_limits<long double>::digits == 64);

const std::array<PowerOfTen, PowersOfTenCount> PowersOfTen = {{
    {1, 0x1.4000000000000000p+3L},      {2, 0x1.9000000000000000p+6L},       {3, 0x1.f400000000000000p+9L},
    {4, 0x1.3880000000000000p+13L},     {5, 0x1.86a0000000000000p+16L},      {6, 0x1.e848000000000000p+19L},
    {7, 0x1.312d000000000000p+23L},     {8, 0x1.7d78400000000000p+26L},      {16, 0x1.1c37937e08000000p+53L},
    {24, 0x1.a784379d99db4200p+79L},    {32, 0x1.3b8b5b5056e16b3cp+106L},    {40, 0x1.d6329f1c35ca4bfap+132L},
    {48, 0x1.5e531a0a1c872baep+159L},   {56, 0x1.05031e2503da8940p+186L},    {64, 0x1.84f03e93ff9f4daap+212L},
    {128, 0x1.27748f9301d319c0p+425L},  {192, 0x1.c0e1ef1a724eaad6p+637L},   {256, 0x1.54fdd7f73bf3bd1cp+850L},
    {320, 0x1.03085e53e599c6ecp+1063L}, {-1, 0x1.999999999999999ap-4L},      {-2, 0x1.47ae147ae147ae14p-7L},
    {-3, 0x1.0624dd2f1a9fbe76p-10L},    {-4, 0x1.a36e2eb1c432ca58p-14L},     {-5, 0x1.4f8b588e368f0846p-17L},
    {-6, 0x1.0c6f7a0b5ed8d36cp-20L},    {-7, 0x1.ad7f29abcaf48578p-24L},     {-8, 0x1.5798ee2308c39dfap-27L},
    {-16, 0x1.cd2b297d889bc2b6p-54L},   {-24, 0x1.357c299a88ea76a6p-80L},    {-32, 0x1.9f623d5a8a732974p-107L},
    {-40, 0x1.16c262777579c58cp-133L},  {-48, 0x1.7624f8a762fd82b2p-160L},   {-56, 0x1.f62b0b257c0d1a5ep-187L},
    {-64, 0x1.50ffd44f4a73d34ap-213L},  {-128, 0x1.bba08cf8c979c942p-426L},  {-192, 0x1.23ff06eea847980cp-638L},
    {-256, 0x1.8062864ac6f43274p-851L}, {-320, 0x1.fa01712e8f0471a2p-1064L},
}};

namespace {

constexpr int KeptDigits = 18;
constexpr long SmallestScale = -346;
constexpr long LargestScale = 314;
constexpr int LargestExponent = 32767;
constexpr std::size_t PowersPerLevel = 7;

// 2^1024 - 2^970: halfway between the largest double and 2^1024.
constexpr long double OverflowThreshold = 0x1.fffffffffffff8p+1023L;

constexpr std::int64_t SmallestInteger = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t LargestInteger = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t SmallestShort = std::numeric_limits<std::int16_t>::min();
constexpr std::int64_t LargestShort = std::numeric_limits<std::int16_t>::max();
constexpr std::uint64_t LargestRadixDigits = 0xFFFFFFFFu;

// Blanks skipped around a field; inside a decimal number a carriage return is ignored as well.
bool isFieldBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isNumberBlank(char c) { return isFieldBlank(c) || c == '\r'; }

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool isSign(char c) { return c == '+' || c == '-'; }

char upperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The digit's value in the base, or -1 when it is no digit of it.
int radixDigitValue(char c, int base) {
    const char u = upperCase(c);
    int value = -1;
    if (isDecimalDigit(u))
        value = u - '0';
    else if (u >= 'A' && u <= 'F')
        value = u - 'A' + 10;
    return value < base ? value : -1;
}

// What the number of a field (before its suffix) comes to.
struct ScannedNumber {
    bool integral = false;
    std::int64_t integerValue = 0;  // exact value of an integral decimal, value of a radix form
    DecimalNumber decimal;          // digits of a decimal form
    std::size_t end = 0;            // first character after the number
};

ScannedNumber scanDecimal(std::string_view text, std::size_t pos) {
    ScannedNumber scan;
    DecimalNumber& number = scan.decimal;
    auto skipBlanks = [&] {
        while (pos < text.size() && isNumberBlank(text[pos])) ++pos;
    };

    skipBlanks();
    bool negative = false;
    if (pos < text.size() && isSign(text[pos])) {
        negative = text[pos] == '-';
        ++pos;
    }

    bool anyDigit = false;
    bool hasPoint = false;
    bool endedBySecondPoint = false;
    // Magnitude of the digits for the integral test, held just beyond the 32-bit range.
    const std::uint64_t magnitudeCap = static_cast<std::uint64_t>(LargestInteger) + 2;
    std::uint64_t magnitude = 0;
    for (;;) {
        skipBlanks();
        if (pos >= text.size()) break;
        const char c = text[pos];
        if (isDecimalDigit(c)) {
            anyDigit = true;
            if (number.significantDigits.empty() && c == '0') {
                if (hasPoint) --number.pointPosition;
            } else {
                number.significantDigits.push_back(c);
                if (!hasPoint) ++number.pointPosition;
            }
            if (!hasPoint && magnitude < magnitudeCap) magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
            ++pos;
        } else if (c == '.' && !hasPoint) {
            hasPoint = true;
            ++pos;
        } else if (c == '.' && !anyDigit) {
            // A second point before any digit belongs to the number and closes it (".." is 0).
            endedBySecondPoint = true;
            ++pos;
            break;
        } else {
            break;
        }
    }

    bool hasExponentLetter = false;
    if (!endedBySecondPoint && pos < text.size() && (upperCase(text[pos]) == 'E' || upperCase(text[pos]) == 'D')) {
        hasExponentLetter = true;
        ++pos;
        skipBlanks();
        bool exponentNegative = false;
        if (pos < text.size() && isSign(text[pos])) {
            exponentNegative = text[pos] == '-';
            ++pos;
        }
        int exponent = 0;
        for (;;) {
            skipBlanks();
            if (pos >= text.size() || !isDecimalDigit(text[pos])) break;
            exponent = std::min(exponent * 10 + (text[pos] - '0'), LargestExponent);
            ++pos;
        }
        number.exponent = exponentNegative ? -exponent : exponent;
    }

    number.negative = negative;  // without a nonzero digit the value is +0 all the same
    const std::int64_t signedMagnitude =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    scan.integral = anyDigit && !hasPoint && !hasExponentLetter && signedMagnitude >= SmallestInteger &&
                    signedMagnitude <= LargestInteger;
    scan.integerValue = scan.integral ? signedMagnitude : 0;
    scan.end = pos;
    return scan;
}

// `pos` is just after the '&'. The 16-bit reading waits for the suffix and is not done here.
//
// A prefix without digits ("&", "&H", "&O", "&H-") is taken as the value 0 and, like a decimal
// number without digits, as non-integral. Digits that pass 32 bits end the number with the digit
// that passes; the field keeps the low 32 bits of the digits and is non-integral, so that a
// further digit is stray text that refuses the line.
ScannedNumber scanRadix(std::string_view text, std::size_t pos) {
    ScannedNumber scan;
    int base = 8;
    if (pos < text.size() && upperCase(text[pos]) == 'H') {
        base = 16;
        ++pos;
    } else if (pos < text.size() && upperCase(text[pos]) == 'O') {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && isSign(text[pos])) {
        negative = text[pos] == '-';
        ++pos;
    }

    std::uint64_t digits = 0;
    bool anyDigit = false;
    bool tooWide = false;
    while (pos < text.size()) {
        const int digit = radixDigitValue(text[pos], base);
        if (digit < 0) break;
        ++pos;
        anyDigit = true;
        digits = digits * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (digits > LargestRadixDigits) {
            tooWide = true;
            digits &= LargestRadixDigits;
            break;
        }
    }

    const auto bits = static_cast<std::uint32_t>(digits);
    scan.integerValue = static_cast<std::int32_t>(negative ? 0u - bits : bits);
    const std::uint64_t positiveLimit = static_cast<std::uint64_t>(LargestInteger);
    scan.integral = anyDigit && !tooWide && digits <= (negative ? positiveLimit + 1 : positiveLimit);
    scan.end = pos;
    return scan;
}

bool inRange(std::int64_t value, std::int64_t low, std::int64_t high) { return value >= low && value <= high; }

}  // namespace

DecimalConversion decimalToDouble(const DecimalNumber& number) {
    const std::string& digits = number.significantDigits;
    if (digits.empty()) return {};

    std::uint64_t kept = 0;
    for (std::size_t i = 0; i < KeptDigits; ++i) {
        const std::uint64_t digit = i < digits.size() ? static_cast<std::uint64_t>(digits[i] - '0') : 0;
        kept = kept * 10 + digit;
    }
    const long scale =
        std::clamp(static_cast<long>(number.exponent) + number.pointPosition - KeptDigits, SmallestScale, LargestScale);

    // Lowest base-8 digit of |scale| first, one rounded product per nonzero digit.
    long double x = static_cast<long double>(kept);
    const std::size_t signOffset = scale < 0 ? PowersOfTenCount / 2 : 0;
    unsigned long rest = static_cast<unsigned long>(std::labs(scale));
    for (std::size_t level = 0; rest != 0; ++level, rest /= 8) {
        const std::size_t j = rest % 8;
        if (j != 0) x *= PowersOfTen[signOffset + level * PowersPerLevel + j - 1].value;
    }

    if (x >= OverflowThreshold) return {0.0, true};
    const double magnitude = static_cast<double>(x);
    return {number.negative ? -magnitude : magnitude, false};
}

// When a decimal number overflows and also carries a % or & suffix it cannot satisfy, the
// overflow is reported: the number is converted before its suffix is read.
FieldConversion parseNumericField(std::string_view text, std::size_t start, TargetKind kind) {
    std::size_t pos = start;
    while (pos < text.size() && isFieldBlank(text[pos])) ++pos;

    const bool radix = pos < text.size() && text[pos] == '&';
    ScannedNumber scan = radix ? scanRadix(text, pos + 1) : scanDecimal(text, pos);

    double real = 0.0;
    if (!radix) {
        const DecimalConversion converted = decimalToDouble(scan.decimal);
        if (converted.overflowed) return {ConversionStatus::Overflow, {}, 0};
        real = converted.value;
    }

    pos = scan.end;
    const char suffix = pos < text.size() ? text[pos] : '\0';
    const bool longSuffix = suffix == '&';
    if (radix && !longSuffix && inRange(scan.integerValue, 0, 0xFFFF))
        scan.integerValue = static_cast<std::int16_t>(static_cast<std::uint16_t>(scan.integerValue));
    if (radix) real = static_cast<double>(scan.integerValue);

    switch (suffix) {
        case '#':
        case '!':
            scan.integral = false;
            ++pos;
            break;
        case '%':
            if (!scan.integral || !inRange(scan.integerValue, SmallestShort, LargestShort))
                return {ConversionStatus::TypeMismatch, {}, 0};
            ++pos;
            break;
        case '&':
            if (!scan.integral) return {ConversionStatus::TypeMismatch, {}, 0};
            ++pos;
            break;
        default: break;
    }
    while (pos < text.size() && isFieldBlank(text[pos])) ++pos;

    FieldConversion field;
    field.next = pos;
    if (kind == TargetKind::DoubleTarget) {
        field.value.real = real;
    } else if (scan.integral) {
        field.value.integer = static_cast<std::int32_t>(scan.integerValue);
    } else {
        const double rounded = std::nearbyint(real);  // the rounding mode is to nearest, ties to even
        if (rounded < static_cast<double>(SmallestInteger) || rounded > static_cast<double>(LargestInteger))
            return {ConversionStatus::Overflow, {}, 0};
        field.value.integer = static_cast<std::int32_t>(rounded);
    }
    return field;
}

ConversionResult convertAnswerLine(std::string_view line, const std::vector<TargetKind>& request) {
    ConversionResult result;
    std::vector<AnswerValue> values;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < request.size(); ++i) {
        const FieldConversion field = parseNumericField(line, pos, request[i]);
        if (field.status != ConversionStatus::Accepted) {
            result.status = field.status;
            return result;
        }
        values.push_back(field.value);
        pos = field.next;
        const bool last = i + 1 == request.size();
        const bool fieldEndsRight = last ? pos == line.size() : pos < line.size() && line[pos] == ',';
        if (!fieldEndsRight) {
            result.status = ConversionStatus::RedoFromStart;
            return result;
        }
        ++pos;  // over the comma
    }
    result.values = std::move(values);
    return result;
}

}  // namespace pagebin
