// The buffers of the host's output: bytes appended a line at a time and written out from the
// front, with a room at their end into which a run's line is stored without a call.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

namespace pagebin::host {

// A block that holds a short text at its start: a run's line on its way to the output.
using LineBlock = std::array<char, 16>;

// The free room at the end of a buffer of output, [next, end): a caller may store a line's whole
// block at next, where at least a block's worth is free, and move next on by the line's size.
// The buffer's text ends at next. Where the buffer holds no room for such lines, end - next is
// less than a block.
struct OutputRoom {
    char* next = nullptr;
    char* end = nullptr;
};

// Stores the first `size` bytes of the block (at most all 16) into the room, by one move of the
// whole block, when the block fits; false when it does not.
inline bool storeLine(OutputRoom& room, const LineBlock& block, std::size_t size) {
    if (room.end - room.next < static_cast<std::ptrdiff_t>(block.size())) return false;
    std::memcpy(room.next, block.data(), block.size());
    room.next += size;
    return true;
}

// Bytes on their way to a descriptor: appended a line at a time, written out from the front.
// A stopping time's line is copied in a few moves, where a std::string append took a library
// call and its checks, on every run. The text ends at the room's next. The room reaches to
// roomLimit bytes of text, the size at which the buffer is written out, so the lines stored in
// it without a call (Host::writeStandardOutputLine) never hold a write up: the first append
// past it comes through here and sees the size. A room limit of 0 keeps no room.
class OutputBytes {
public:
    OutputBytes(std::size_t capacity, std::size_t roomLimit, OutputRoom& room)
        : bytes(capacity), roomLimit(roomLimit), room(room) {
        placeRoom(0);
    }

    void append(std::string_view text) {
        const std::size_t n = text.size();
        if (n < 4 || n > 16 || n > bytes.size() - size()) [[unlikely]] {
            appendAny(text);
            return;
        }
        char* to = room.next;
        const char* from = text.data();
        if (n >= 8) {
            // Two moves of 8 bytes, overlapping when n < 16.
            std::memcpy(to, from, 8);
            std::memcpy(to + n - 8, from + n - 8, 8);
        } else {
            std::memcpy(to, from, 4);
            std::memcpy(to + n - 4, from + n - 4, 4);
        }
        room.next += n;
    }

    std::string_view text() const { return {bytes.data(), size()}; }
    std::size_t size() const { return static_cast<std::size_t>(room.next - bytes.data()); }
    bool empty() const { return size() == 0; }
    void clear() { placeRoom(0); }

    // Drops the first n bytes, written out.
    void dropFront(std::size_t n) {
        const std::size_t kept = size() - n;
        std::memmove(bytes.data(), bytes.data() + n, kept);
        placeRoom(kept);
    }

private:
    // The text's end after `used` bytes, and the room's end.
    void placeRoom(std::size_t used) {
        room.next = bytes.data() + used;
        room.end = bytes.data() + roomLimit;
    }

    // Text of any length, the buffer grown for it when full. Out of line, so that the usual
    // append keeps no registers aside for it.
    [[gnu::noinline]] void appendAny(std::string_view text) {
        const std::size_t used = size();
        if (text.size() > bytes.size() - used) {
            bytes.resize(std::max(2 * bytes.size(), used + text.size()));
            placeRoom(used);
        }
        std::memcpy(room.next, text.data(), text.size());
        room.next += text.size();
    }

    std::vector<char> bytes;
    std::size_t roomLimit;
    OutputRoom& room;
};

}  // namespace pagebin::host
