// Fuzz target: the cursor report picked out of arbitrary bytes that arrive at start-up, with
// keys typed before and after it.
//
// Input: the received bytes, as they are. The report found must be the first complete one
// (ESC [, bytes 0x20 .. 0x3F, R), its position present exactly when its fields are two runs of
// digits within int joined by one ';', and the key decoder must take the same bytes whole, so that
// a report that comes too late reaches the editor as one key that means nothing.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "host/cursor_report.h"
#include "textio/key_decoder.h"

namespace pagebin::fuzz {
namespace {

bool inReportRange(char c) { return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x3F; }

// The length of a complete report starting at `start`, 0 when there is none.
std::size_t reportLengthAt(std::string_view bytes, std::size_t start) {
    if (bytes.substr(start, 2) != "\x1b[") return 0;
    std::size_t at = start + 2;
    while (at < bytes.size() && inReportRange(bytes[at])) ++at;
    return at < bytes.size() && bytes[at] == 'R' ? at + 1 - start : 0;
}

// A field of digits only, and its value when that fits an int.
std::optional<long long> digitsValue(std::string_view field) {
    if (field.empty()) return std::nullopt;
    long long value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > INT_MAX) return std::nullopt;
    }
    return value;
}

}  // namespace
}  // namespace pagebin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pagebin;
    using namespace pagebin::fuzz;
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    const std::optional<host::CursorReport> report = host::findCursorReport(received);

    std::size_t first = received.size();
    for (std::size_t start = 0; start < received.size(); ++start) {
        if (reportLengthAt(received, start) != 0) {
            first = start;
            break;
        }
    }
    if (!report) {
        // Nothing found: no complete report, unless an unfinished one comes first and waits.
        check(first == received.size() || received.find("\x1b[") < first, "a complete report was not found");
        return 0;
    }
    check(report->start == first, "the report found is not the first complete one");
    check(report->length == reportLengthAt(received, report->start), "the report is not taken from ESC to R");
    check(report->row.has_value() == report->column.has_value(), "a row without a column, or the other way");

    const std::string_view fields = received.substr(report->start + 2, report->length - 3);
    const std::size_t separator = fields.find(';');
    std::optional<long long> row;
    std::optional<long long> column;
    if (separator != std::string_view::npos) {
        row = digitsValue(fields.substr(0, separator));
        column = digitsValue(fields.substr(separator + 1));
    }
    const bool wellFormed = row && column;
    check(report->row.has_value() == wellFormed, "a malformed report read, or a good one refused");
    if (wellFormed) check(*report->row == *row && *report->column == *column, "the position is misread");

    // rxvt's shifted keys end at '$'; no terminal puts one into a cursor report.
    if (fields.find('$') == std::string_view::npos) {
        const DecodedKey key = decodeKey(received.substr(report->start), false);
        check(key.length == report->length, "the key decoder cuts the report");
        check(key.key == Key::Unknown, "a cursor report decodes as a key");
    }
    return 0;
}
