/*
 * Chooses ticks by trying coarser and coarser steps until the range fits in MaxTickIntervals
 * intervals, then labels every tick by one rule for the whole axis. Ticks are counted as whole
 * multiples of the step, and each value is computed from its own count, so rounding errors do not
 * add up along the axis.
 */
#include "plot/ticks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace pagebin::plot {
namespace {

// A value within this share of a step from a tick counts as on the tick.
constexpr double Slack = 1e-9;

// The double nearest to 10^exponent.
double powerOfTen(int exponent) { return std::strtod(("1e" + std::to_string(exponent)).c_str(), nullptr); }

// The double nearest to count * 10^exponent.
double scaled(std::int64_t count, int exponent) {
    const auto whole = static_cast<double>(count);
    // Divides for negative exponents because 10^n is exact for small n while 10^-n is not: 3 / 10
    // gives the double 0.3, but 3 * 0.1 gives 0.30000000000000004.
    return exponent >= 0 ? whole * powerOfTen(exponent) : whole / powerOfTen(-exponent);
}

// The format must take a precision and then a double, as "%.*f" does; text beyond 63 characters
// would be cut off.
std::string printed(const char* format, int digits, double value) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), format, digits, value);
    return text.data();
}

// "1.50e+07" as "1.5e7".
std::string mantissaAndPower(double value, int digits) {
    const std::string full = printed("%.*e", digits, value);
    const std::size_t e = full.find('e');
    std::string mantissa = full.substr(0, e);
    // Zeros are stripped only after a point: "1.50" becomes "1.5" and "2.00" becomes "2".
    if (mantissa.find('.') != std::string::npos) {
        mantissa.erase(mantissa.find_last_not_of('0') + 1);
        if (mantissa.back() == '.') mantissa.pop_back();
    }
    // atoi drops the plus sign and leading zeros, so "+07" becomes 7 and "-05" becomes -5.
    return mantissa + "e" + std::to_string(std::atoi(full.c_str() + e + 1));
}

// The label of a tick on a linear axis whose step is m * 10^stepExponent.
std::string linearLabel(double value, int stepExponent, bool withPower) {
    if (withPower) {
        if (value == 0.0) return "0";
        const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value)) + Slack));
        // Enough digits to reach the step's decimal place: 25000000 with a step of 5 * 10^6 has 7
        // - 6 = 1 digit, "2.5e7".
        return mantissaAndPower(value, std::max(0, exponent - stepExponent));
    }
    return printed("%.*f", std::max(0, -stepExponent), value);
}

// C++ division truncates towards zero, so one is subtracted when there is a remainder and the
// signs differ: -7 / 5 gives -2. b must not be 0.
std::int64_t floorDivision(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
std::int64_t ceilDivision(std::int64_t a, std::int64_t b) { return -floorDivision(-a, b); }

std::string decadeLabel(std::int64_t exponent) {
    constexpr std::array<const char*, 7> Plain{"0.001", "0.01", "0.1", "1", "10", "100", "1000"};
    if (exponent >= -3 && exponent <= 3) return Plain[static_cast<std::size_t>(exponent + 3)];
    return "1e" + std::to_string(exponent);
}

}  // namespace

std::vector<Tick> niceTicks(double low, double high) {
    const double magnitude = std::max(std::fabs(low), std::fabs(high));
    if (high - low <= 1e-9 * magnitude) {
        // Halving before adding avoids overflow for very large values. For low = high = 50 the
        // range becomes 45 to 55.
        const double centre = low / 2 + high / 2;
        const double half = magnitude == 0.0 ? 1.0 : magnitude / 10;
        low = centre - half;
        high = centre + half;
    }
    const double halfSpan = high / 2 - low / 2;
    // Starts at least a decade below any step that could fit, so the first fit is the smallest.
    // For 0 to 10 it starts at 0.01, and 2 is the first step to fit, with 5 intervals.
    const int startExponent = static_cast<int>(std::floor(std::log10(halfSpan / MaxTickIntervals))) - 1;
    for (int exponent = startExponent;; ++exponent) {
        for (const std::int64_t mantissa : {1, 2, 5}) {
            const double step = scaled(mantissa, exponent);
            // 0.3 / 0.1 comes out just below 3; without Slack the floor would add a needless tick
            // at 0.2.
            const auto first = static_cast<std::int64_t>(std::floor(low / step + Slack));
            const auto last = static_cast<std::int64_t>(std::ceil(high / step - Slack));
            if (last - first > MaxTickIntervals) continue;
            std::vector<double> values;
            for (std::int64_t k = first; k <= last; ++k) values.push_back(scaled(k * mantissa, exponent));
            const double largest = std::max(std::fabs(values.front()), std::fabs(values.back()));
            const bool withPower = largest >= 1e6 || largest < 1e-4;
            std::vector<Tick> ticks;
            ticks.reserve(values.size());
            for (const double value : values) ticks.push_back({value, linearLabel(value, exponent, withPower)});
            return ticks;
        }
    }
}

std::vector<Tick> decadeTicks(double low, double high) {
    auto lowExponent = static_cast<std::int64_t>(std::floor(std::log10(low) + Slack));
    auto highExponent = static_cast<std::int64_t>(std::ceil(std::log10(high) - Slack));
    // Equal only when low and high are the same power of ten within Slack; widening keeps the
    // first and last tick apart.
    if (lowExponent == highExponent) {
        --lowExponent;
        ++highExponent;
    }
    for (std::int64_t power = 1;; power *= 10) {
        for (const std::int64_t decades : {power, 2 * power, 5 * power}) {
            // Rounds outwards to multiples of the step: exponents -7 to 5 need 12 intervals by
            // single decades, but by twos run from -8 to 6 in 7.
            const std::int64_t first = floorDivision(lowExponent, decades);
            const std::int64_t last = ceilDivision(highExponent, decades);
            if (last - first > MaxTickIntervals) continue;
            std::vector<Tick> ticks;
            for (std::int64_t k = first; k <= last; ++k) {
                ticks.push_back({powerOfTen(static_cast<int>(k * decades)), decadeLabel(k * decades)});
            }
            return ticks;
        }
    }
}

}  // namespace pagebin::plot
