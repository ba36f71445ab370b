// A stopping time's line as both the console and the results file take it, formatted once for
// the two: the integer's text (" 57 ") and CR LF.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/terminal_sequences.h"
#include "numbers/number_text.h"

namespace pagebin {

struct IntegerLine {
    // 16 bytes, so that a short line is stored with one instruction (below).
    static_assert(IntegerTextMaxSize + terminal::LineEnd.size() <= 16);
    alignas(16) std::array<char, 16> bytes{};
    std::size_t textSize = 0;  // the integer's text; CR LF follow it

    std::string_view text() const { return {bytes.data(), textSize}; }
    std::string_view withLineEnd() const { return {bytes.data(), textSize + terminal::LineEnd.size()}; }
};

// The lines of 0 <= value <= 9999, every stopping time among them: " 57 " and CR LF in one word,
// the first character in the lowest byte.
inline constexpr std::size_t ShortLineValues = 10000;

constexpr std::array<std::uint64_t, ShortLineValues> shortLineWords() {
    static_assert(terminal::LineEnd == "\r\n");
    std::array<std::uint64_t, ShortLineValues> words{};
    for (std::uint32_t value = 0; value < ShortLineValues; ++value) {
        std::uint64_t word = '\n';
        word = word << 8 | '\r';
        word = word << 8 | ' ';
        std::uint32_t rest = value;
        do {
            word = word << 8 | ('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        words[value] = word << 8 | ' ';
    }
    return words;
}

inline constexpr std::array<std::uint64_t, ShortLineValues> ShortLineWords = shortLineWords();

// The text sizes of those lines, the bytes of each word before its CR: looked up in place of
// three comparisons a line.
constexpr std::array<std::uint8_t, ShortLineValues> shortLineSizes() {
    std::array<std::uint8_t, ShortLineValues> sizes{};
    for (std::uint32_t value = 0; value < ShortLineValues; ++value) {
        std::uint8_t size = 0;
        while ((ShortLineWords[value] >> (8 * size) & 0xFF) != terminal::CarriageReturn) ++size;
        sizes[value] = size;
    }
    return sizes;
}

inline constexpr std::array<std::uint8_t, ShortLineValues> ShortLineSizes = shortLineSizes();

// A short line is stored at once, from its word, so that the copies into the output buffers read
// it back straight from that store: written character by character, it made each copy wait for
// the stores to reach the cache.
inline IntegerLine shortIntegerLine(std::uint32_t value) {
    IntegerLine line;
    _mm_store_si128(reinterpret_cast<__m128i*>(line.bytes.data()),
                    _mm_cvtsi64_si128(static_cast<long long>(ShortLineWords[value])));
    line.textSize = ShortLineSizes[value];
    return line;
}

inline IntegerLine integerLine(std::int32_t value) {
    if (value >= 0 && value < static_cast<std::int32_t>(ShortLineValues)) {
        return shortIntegerLine(static_cast<std::uint32_t>(value));
    }
    IntegerLine line;
    line.textSize = writeIntegerText(value, line.bytes.data());
    terminal::LineEnd.copy(line.bytes.data() + line.textSize, terminal::LineEnd.size());
    return line;
}

}  // namespace pagebin
