// A stopping time's line as both the console and the results file take it, formatted once for
// the two: the integer's text (" 57 ") and CR LF.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/terminal_sequences.h"
#include "numbers/number_text.h"

namespace pagebin {

struct IntegerLine {
    std::array<char, IntegerTextMaxSize + terminal::LineEnd.size()> bytes{};
    std::size_t textSize = 0;  // the integer's text; CR LF follow it

    std::string_view text() const { return {bytes.data(), textSize}; }
    std::string_view withLineEnd() const { return {bytes.data(), textSize + terminal::LineEnd.size()}; }
};

inline IntegerLine integerLine(std::int32_t value) {
    IntegerLine line;
    line.textSize = writeIntegerText(value, line.bytes.data());
    terminal::LineEnd.copy(line.bytes.data() + line.textSize, terminal::LineEnd.size());
    return line;
}

}  // namespace pagebin
