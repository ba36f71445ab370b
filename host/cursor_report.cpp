/*
 * Looks for the start sequence, steps over the bytes a report may hold and accepts the candidate
 * only if the end byte follows. The numbers are parsed last, so bad fields still give a span to
 * take out. Nothing is kept between calls: an unfinished report is found only when its first bytes
 * are passed again with the rest.
 */
#include "host/cursor_report.h"

#include <charconv>

#include "host/terminal_sequences.h"

namespace pagebin::host {

namespace {

bool insideReport(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= terminal::IntermediateFirst && byte <= terminal::ParameterLast;
}

// A field of decimal digits only, within the range of int.
std::optional<int> fieldValue(std::string_view field) {
    int value = 0;
    if (field.empty()) return std::nullopt;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // from_chars stops quietly at a non-digit and accepts a minus, so both are tested here; "-0"
    // is refused too.
    if (error != std::errc{} || end != field.data() + field.size() || field.front() == '-') return std::nullopt;
    return value;
}

}  // namespace

std::optional<CursorReport> findCursorReport(std::string_view received) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t start = received.find(terminal::CursorPositionStart, from);
        if (start == std::string_view::npos) return std::nullopt;
        std::size_t at = start + terminal::CursorPositionStart.size();
        while (at < received.size() && insideReport(received[at])) ++at;
        if (at == received.size()) return std::nullopt;  // the rest has not come yet
        if (received[at] != terminal::CursorPositionEnd) {
            from = start + 1;  // another sequence, a key
            continue;
        }
        CursorReport report;
        report.start = start;
        // For ESC [12;40R at 0, `at` is 7 and the length 8.
        report.length = at + 1 - start;
        const std::string_view fields = received.substr(start + terminal::CursorPositionStart.size(),
                                                        at - start - terminal::CursorPositionStart.size());
        // A third field stays in the column's text: "1;2;3" gives "2;3", which fieldValue refuses.
        const std::size_t separator = fields.find(terminal::CursorPositionSeparator);
        if (separator != std::string_view::npos) {
            const std::optional<int> row = fieldValue(fields.substr(0, separator));
            const std::optional<int> column = fieldValue(fields.substr(separator + 1));
            if (row && column) {
                report.row = row;
                report.column = column;
            }
        }
        return report;
    }
}

}  // namespace pagebin::host
