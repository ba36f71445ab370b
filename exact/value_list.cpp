#include "exact/value_list.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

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

// start + i step, written with 15 significant digits and read back: the double a user typing
// that value gets, without the representation error that the multiplication adds.
double rangeValue(double start, double step, std::size_t i) {
    const double raw = start + static_cast<double>(i) * step;
    std::array<char, 40> buffer{};
    const auto written =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), raw, std::chars_format::general, 15);
    *written.ptr = '\0';
    return std::strtod(buffer.data(), nullptr);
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
    if (text.find_first_not_of(" \t") == std::string_view::npos) return {{}, "needs a value"};
    if (text.find(':') != std::string_view::npos) return readRange(text, kind);
    const auto count = static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1;
    const ConversionResult converted = convertAnswerLine(text, std::vector<TargetKind>(count, kind));
    if (converted.status != ConversionStatus::Accepted) return {{}, conversionProblem(converted.status)};
    ValueList list;
    for (const AnswerValue& value : converted.values) list.values.push_back(valueOf(value, kind));
    return list;
}

}  // namespace pagebin::exact
