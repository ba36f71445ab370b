#include "exact/value_list.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace pagebin::exact {

namespace {

std::string conversionProblem(ConversionStatus status) {
    switch (status) {
        case ConversionStatus::Accepted: return {};
        case ConversionStatus::RedoFromStart: return "not a number";
        case ConversionStatus::Overflow: return "Overflow";
        case ConversionStatus::TypeMismatch: return "Type mismatch";
    }
    return "not a number";
}

double valueOf(const AnswerValue& value, TargetKind kind) {
    return kind == TargetKind::IntegerTarget ? static_cast<double>(value.integer) : value.real;
}

// A double as the digits of its shortest decimal form, an integer, times a power of ten.
struct Decimal {
    std::int64_t digits = 0;
    int exponent = 0;
};

Decimal decimalOf(double value) {
    std::array<char, 40> buffer{};
    const auto written =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    const std::string_view text(buffer.data(), static_cast<std::size_t>(written.ptr - buffer.data()));
    const std::size_t e = text.find('e');
    Decimal decimal;
    const char* power = text.data() + e + 1;
    if (*power == '+') ++power;
    std::from_chars(power, text.data() + text.size(), decimal.exponent);
    const std::size_t point = text.find('.');
    if (point != std::string_view::npos) decimal.exponent -= static_cast<int>(e - point - 1);
    for (const char c : text.substr(0, e)) {
        if (c >= '0' && c <= '9') decimal.digits = 10 * decimal.digits + (c - '0');
    }
    if (text.front() == '-') decimal.digits = -decimal.digits;
    return decimal;
}

// digits times 10^shift, when it fits.
std::optional<std::int64_t> shifted(std::int64_t digits, int shift) {
    for (int i = 0; i < shift; ++i) {
        if (__builtin_mul_overflow(digits, 10, &digits)) return std::nullopt;
    }
    return digits;
}

// start + i step, added up in decimal, as the shortest decimals of start and step read: the double
// a user typing that value gets, without the representation errors of the two. A range whose
// decimals lie too far apart to add in 64 bits is added up in double.
double rangeValue(double start, double step, std::size_t i) {
    const Decimal a = decimalOf(start);
    const Decimal b = decimalOf(step);
    const int exponent = std::min(a.exponent, b.exponent);
    const std::optional<std::int64_t> first = shifted(a.digits, a.exponent - exponent);
    const std::optional<std::int64_t> increment = shifted(b.digits, b.exponent - exponent);
    std::int64_t offset = 0;
    std::int64_t value = 0;
    if (!first || !increment || __builtin_mul_overflow(*increment, static_cast<std::int64_t>(i), &offset) ||
        __builtin_add_overflow(*first, offset, &value)) {
        return start + static_cast<double>(i) * step;
    }
    const std::string text = std::to_string(value) + "e" + std::to_string(exponent);
    return std::strtod(text.c_str(), nullptr);
}

ValueList readRange(std::string_view text, TargetKind kind) {
    const ConversionResult ends = convertAnswerLine(
        [&] {
            std::string commas(text);
            std::replace(commas.begin(), commas.end(), ':', ',');
            return commas;
        }(),
        {TargetKind::DoubleTarget, TargetKind::DoubleTarget, TargetKind::DoubleTarget});
    if (ends.status != ConversionStatus::Accepted) {
        return {{},
                ends.status == ConversionStatus::RedoFromStart ? "a range is first:last:step"
                                                               : conversionProblem(ends.status)};
    }
    const double first = ends.values[0].real;
    const double last = ends.values[1].real;
    const double step = ends.values[2].real;
    if (step == 0.0) return {{}, "a range needs a step other than 0"};
    if ((last - first) / step < 0.0) return {{}, "the step of a range must go from its first value to its last"};
    // The last value counts when it is within a billionth of a step of the grid.
    const double steps = std::floor((last - first) / step + 1e-9);
    if (!(steps < static_cast<double>(MostCombinations))) {
        return {{}, "a range of more than " + std::to_string(MostCombinations) + " values"};
    }
    ValueList list;
    for (std::size_t i = 0; i <= static_cast<std::size_t>(steps); ++i) {
        const double value = rangeValue(first, step, i);
        if (kind == TargetKind::DoubleTarget) {
            list.values.push_back(value);
            continue;
        }
        // Whole numbers as an answer rounds them, halves to even.
        std::array<char, 40> buffer{};
        const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
        const ConversionResult whole = convertAnswerLine(std::string_view(buffer.data(), written.ptr), {kind});
        if (whole.status != ConversionStatus::Accepted) return {{}, conversionProblem(whole.status)};
        list.values.push_back(valueOf(whole.values.front(), kind));
    }
    return list;
}

}  // namespace

ValueList readValueList(std::string_view text, TargetKind kind) {
    const auto blank = [](std::string_view part) { return part.find_first_not_of(" \t") == std::string_view::npos; };
    if (blank(text)) return {{}, "needs a value"};
    const bool range = text.find(':') != std::string_view::npos;
    // The dialogue reads an empty answer as 0; on the command line an empty item is a slip.
    const char separator = range ? ':' : ',';
    for (std::size_t from = 0;;) {
        const std::size_t to = text.find(separator, from);
        if (blank(text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from))) {
            return {{}, range ? "a range is first:last:step" : "an empty value in the list"};
        }
        if (to == std::string_view::npos) break;
        from = to + 1;
    }
    if (range) return readRange(text, kind);
    const auto count = static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1;
    const ConversionResult converted = convertAnswerLine(text, std::vector<TargetKind>(count, kind));
    if (converted.status != ConversionStatus::Accepted) return {{}, conversionProblem(converted.status)};
    ValueList list;
    for (const AnswerValue& value : converted.values) list.values.push_back(valueOf(value, kind));
    return list;
}

}  // namespace pagebin::exact
