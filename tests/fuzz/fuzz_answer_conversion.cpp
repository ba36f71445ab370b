// Fuzz target: the conversion of one answer line for each request of the dialogue (one integer,
// one double, four doubles). Besides running clean under the sanitizers it checks:
//   - an accepted line yields one value per target, a refused one none;
//   - the four-value request agrees with converting the comma-separated pieces one by one;
//   - a field read for an integer agrees with the same field read for a double (same refusal,
//     or the double's value rounded to the nearest integer, ties to even, or Overflow outside
//     the 32-bit range), and a one-target line is judged by its field and the line end;
//   - a plain decimal number converts to within one unit in the last place of the nearest
//     double (strtod), an overflow counting as the infinity next to the largest double.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "numbers/answer_conversion.h"
#include "textio/line_editor.h"

namespace pagebin::fuzz {
namespace {

const std::vector<TargetKind> OneInteger{TargetKind::IntegerTarget};
const std::vector<TargetKind> OneDouble{TargetKind::DoubleTarget};
const std::vector<TargetKind> FourDoubles(4, TargetKind::DoubleTarget);

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\' && c != '"') {
            out += c;
        } else {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out + "\"";
}

bool validStatus(ConversionStatus status) {
    switch (status) {
        case ConversionStatus::Accepted:
        case ConversionStatus::RedoFromStart:
        case ConversionStatus::Overflow:
        case ConversionStatus::TypeMismatch: return true;
    }
    return false;
}

ConversionResult convertChecked(std::string_view line, const std::vector<TargetKind>& request) {
    ConversionResult result = convertAnswerLine(line, request);
    check(validStatus(result.status), "status out of range for " + quoted(line));
    if (result.status == ConversionStatus::Accepted) {
        check(result.values.size() == request.size(), "accepted " + quoted(line) + " without one value per target");
    } else {
        check(result.values.empty(), "refused " + quoted(line) + " with values");
    }
    return result;
}

bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The four-value request, derived from the single-value conversion of each piece between
// commas: a number never holds a comma, so the pieces are the fields.
void checkFourFields(std::string_view line, const ConversionResult& four) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t comma = line.find(',', start);
        pieces.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    ConversionStatus expected = ConversionStatus::Accepted;
    std::vector<double> values;
    for (std::size_t i = 0; i < FourDoubles.size(); ++i) {
        const ConversionResult field = convertAnswerLine(pieces[i], OneDouble);
        if (field.status != ConversionStatus::Accepted) {
            expected = field.status;
            break;
        }
        values.push_back(field.values[0].real);
        const bool lastTarget = i + 1 == FourDoubles.size();
        const bool lastPiece = i + 1 == pieces.size();
        if (lastTarget != lastPiece) {  // too few fields, or too many
            expected = ConversionStatus::RedoFromStart;
            break;
        }
    }
    check(four.status == expected, "four fields of " + quoted(line) + " disagree with their pieces");
    if (expected != ConversionStatus::Accepted) return;
    for (std::size_t i = 0; i < values.size(); ++i) {
        check(sameBits(four.values[i].real, values[i]), "field " + std::to_string(i) + " of " + quoted(line));
    }
}

// The first field of the line read for both kinds: the same refusal, or the double's value
// rounded to the nearest integer (ties to even), or Overflow when that lies outside the 32-bit
// range; the field ends at the same place. A one-target line is accepted exactly when its
// field converts and ends the line.
void checkIntegerAgainstDouble(std::string_view line, const ConversionResult& integer, const ConversionResult& real) {
    const FieldConversion integerField = parseNumericField(line, 0, TargetKind::IntegerTarget);
    const FieldConversion realField = parseNumericField(line, 0, TargetKind::DoubleTarget);
    if (realField.status != ConversionStatus::Accepted) {
        check(integerField.status == realField.status, "integer and double refuse " + quoted(line) + " differently");
    } else {
        const double rounded = std::nearbyint(realField.value.real);
        const bool fits =
            rounded >= std::numeric_limits<std::int32_t>::min() && rounded <= std::numeric_limits<std::int32_t>::max();
        if (!fits) {
            check(integerField.status == ConversionStatus::Overflow, "no Overflow for the integer of " + quoted(line));
        } else {
            check(integerField.status == ConversionStatus::Accepted, "integer refuses " + quoted(line));
            check(integerField.value.integer == static_cast<std::int32_t>(rounded),
                  "integer of " + quoted(line) + " is " + std::to_string(integerField.value.integer) +
                      ", the double rounds to " + std::to_string(static_cast<std::int64_t>(rounded)));
            check(integerField.next == realField.next, "the integer field of " + quoted(line) + " ends elsewhere");
        }
    }
    for (const auto& [field, result] : {std::pair{integerField, integer}, std::pair{realField, real}}) {
        const ConversionStatus expected = field.status != ConversionStatus::Accepted ? field.status
                                          : field.next == line.size()                ? ConversionStatus::Accepted
                                                                                     : ConversionStatus::RedoFromStart;
        check(result.status == expected, "the one-target line " + quoted(line) + " is not judged by its field");
        if (expected == ConversionStatus::Accepted) {
            check(result.values[0].integer == field.value.integer && sameBits(result.values[0].real, field.value.real),
                  "the one-target line " + quoted(line) + " has another value than its field");
        }
    }
}

// The text of a plain decimal number for strtod: blanks dropped, D taken as E, a missing
// exponent value as 0 and one beyond 32767 as 32767, a trailing # or ! dropped. Nothing when
// the line is anything else, or has no mantissa digit.
std::optional<std::string> plainDecimal(std::string_view line) {
    std::string compact;
    for (char c : line) {
        if (c != ' ') compact += c;
    }
    if (!compact.empty() && (compact.back() == '#' || compact.back() == '!')) compact.pop_back();

    std::size_t i = 0;
    auto digitsFrom = [&] {
        const std::size_t start = i;
        while (i < compact.size() && compact[i] >= '0' && compact[i] <= '9') ++i;
        return compact.substr(start, i - start);
    };
    std::string text;
    if (i < compact.size() && (compact[i] == '+' || compact[i] == '-')) text += compact[i++];
    const std::string whole = digitsFrom();
    std::string fraction;
    const bool point = i < compact.size() && compact[i] == '.';
    if (point) {
        ++i;
        fraction = digitsFrom();
    }
    if (whole.empty() && fraction.empty()) return std::nullopt;
    text += whole + "." + fraction;
    if (i < compact.size() && (compact[i] == 'e' || compact[i] == 'E' || compact[i] == 'd' || compact[i] == 'D')) {
        ++i;
        std::string sign;
        if (i < compact.size() && (compact[i] == '+' || compact[i] == '-')) sign = compact[i++];
        std::string digits = digitsFrom();
        const auto firstNonZero = digits.find_first_not_of('0');
        digits = firstNonZero == std::string::npos ? "0" : digits.substr(firstNonZero);
        if (digits.size() > 5 || std::stol(digits) > 32767) digits = "32767";
        text += "e" + sign + digits;
    }
    if (i != compact.size()) return std::nullopt;
    return text;
}

// Doubles on one integer scale, neighbours one apart, both zeros at 0, the infinities next to
// the largest finite values.
std::int64_t orderedPosition(double x) {
    const auto bits = std::bit_cast<std::int64_t>(x);
    return bits >= 0 ? bits : -(bits & std::numeric_limits<std::int64_t>::max());
}

void checkNearestDouble(std::string_view line, const ConversionResult& real) {
    const std::optional<std::string> text = plainDecimal(line);
    if (!text) return;
    const double nearest = std::strtod(text->c_str(), nullptr);
    check(real.status == ConversionStatus::Accepted || real.status == ConversionStatus::Overflow,
          "plain decimal " + quoted(line) + " refused");
    const bool negative = (*text)[0] == '-';
    const double got = real.status == ConversionStatus::Overflow ? (negative ? -std::numeric_limits<double>::infinity()
                                                                             : std::numeric_limits<double>::infinity())
                                                                 : real.values[0].real;
    const std::int64_t distance = orderedPosition(got) - orderedPosition(nearest);
    check(distance >= -1 && distance <= 1, quoted(line) + " converts more than one unit away from the nearest double");
}

}  // namespace
}  // namespace pagebin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pagebin;
    using namespace pagebin::fuzz;
    // A line as the editor delivers it: at most MaxAnswerLength bytes, never CR, LF or tab.
    std::string line;
    for (std::size_t i = 0; i < size && line.size() < MaxAnswerLength; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c != '\r' && c != '\n' && c != '\t') line += c;
    }
    const ConversionResult integer = convertChecked(line, OneInteger);
    const ConversionResult real = convertChecked(line, OneDouble);
    const ConversionResult four = convertChecked(line, FourDoubles);
    checkFourFields(line, four);
    checkIntegerAgainstDouble(line, integer, real);
    checkNearestDouble(line, real);
    return 0;
}
