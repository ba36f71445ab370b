// The terminal's answer to the cursor position request (CSI row ; column R), picked out of the
// bytes that arrive with it: keys typed meanwhile come before or after it and stay keys. An
// answer that has the shape of a report but not its numbers is taken out whole, so that none of
// its bytes reach the editor as typed keys.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace pagebin::host {

struct CursorReport {
    std::size_t start = 0;   // where the report begins among the received bytes
    std::size_t length = 0;  // its bytes, ESC to R
    // Row and column from 1; nothing when the report was malformed (no numbers, a sign, a value
    // beyond int, more or fewer than two fields).
    std::optional<int> row;
    std::optional<int> column;
};

// The first report among `received`: ESC [, bytes of the parameter and intermediate ranges
// (0x20 .. 0x3F), R. Nothing when no complete report is there yet.
std::optional<CursorReport> findCursorReport(std::string_view received);

}  // namespace pagebin::host
