// What the fuzz targets share: a check that stops the run with a message (libFuzzer then keeps
// the input as a crash), and a reader that hands out the input's bytes, zeros once they run out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace pagebin::fuzz {

inline void check(bool holds, const std::string& what) {
    if (holds) return;
    std::fprintf(stderr, "broken invariant: %s\n", what.c_str());
    std::abort();
}

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    bool empty() const { return position >= size; }
    std::size_t remaining() const { return size - position; }

    std::uint8_t byte() { return position < size ? data[position++] : 0; }

    // Little-endian, from the next `count` bytes (at most 8).
    std::uint64_t unsignedValue(int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) value |= static_cast<std::uint64_t>(byte()) << (8 * i);
        return value;
    }

    std::string bytes(std::size_t count) {
        std::string text;
        while (count-- > 0 && !empty()) text.push_back(static_cast<char>(byte()));
        return text;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

}  // namespace pagebin::fuzz
