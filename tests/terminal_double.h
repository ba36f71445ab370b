// A terminal screen for tests: applies exactly the bytes the console writes and shows what a
// user would see, so that tests can compare the screen with the text being edited.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "textio/console.h"

namespace pagebin::testing {

// A terminal of width x height cells applying printable characters with the usual deferred wrap
// (after the last column the cursor stays there until the next character), CR, LF, BS, CSI n C,
// CSI A, the cursor's shape (CSI n SP q) and visibility (CSI ? 25 l / h), and the bell. Anything
// else, and a line feed on the last row (the screens used here never need to scroll), is noted
// in `fault`. The answer starts at (startRow, startColumn); the cells before it hold '#'.
class TerminalDouble {
public:
    TerminalDouble(int width, int height, int startRow, int startColumn)
        : width(width),
          height(height),
          row(startRow),
          column(startColumn),
          start(offsetOf(startRow, startColumn)),
          cells(static_cast<std::size_t>(width * height), ' ') {
        std::fill(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(start), '#');
    }

    void apply(std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size() && fault.empty(); ++i) {
            const char c = bytes[i];
            if (c == '\x1b') {
                i = applySequence(bytes, i);
            } else if (c == '\r') {
                column = 1;
                wrapPending = false;
            } else if (c == '\n') {
                lineFeed();
            } else if (c == '\b') {
                if (column > 1) --column;
                wrapPending = false;
            } else if (c == '\a') {
                ++bells;
            } else if (c >= 0x20 && c < 0x7F) {
                put(c);
            } else {
                fault = "unexpected byte " + std::to_string(static_cast<unsigned char>(c));
            }
        }
    }

    // The cells from the start of the answer to the end of the screen, row after row.
    std::string answerCells() const { return cells.substr(start); }

    bool cellsBeforeAnswerUntouched() const { return cells.find_first_not_of('#') >= start; }

    // The answer index at which the output position stands; negative before the answer.
    long cursorIndex() const {
        return static_cast<long>(offsetOf(row, column)) + (wrapPending ? 1 : 0) - static_cast<long>(start);
    }

    CursorLook look() const {
        if (!cursorVisible) return CursorLook::Hidden;
        return cursorShape == 2 ? CursorLook::Block : CursorLook::Underline;
    }

    const int width;
    const int height;
    int row;
    int column;
    bool wrapPending = false;
    bool cursorVisible = true;
    int cursorShape = 0;
    int bells = 0;
    std::string fault;

private:
    std::size_t offsetOf(int r, int c) const { return static_cast<std::size_t>((r - 1) * width + c - 1); }

    void lineFeed() {
        wrapPending = false;
        if (row == height) {
            fault = "the screen would scroll";
        } else {
            ++row;
        }
    }

    void put(char c) {
        if (wrapPending) {
            column = 1;
            lineFeed();
            if (!fault.empty()) return;
        }
        cells[offsetOf(row, column)] = c;
        if (column == width) {
            wrapPending = true;
        } else {
            ++column;
        }
    }

    // Returns the index of the sequence's last byte.
    std::size_t applySequence(std::string_view bytes, std::size_t escape) {
        std::size_t end = escape + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
        if (escape + 1 >= bytes.size() || bytes[escape + 1] != '[' || end >= bytes.size()) {
            fault = "a control sequence other than CSI, or a cut one";
            return bytes.size();
        }
        const std::string body(bytes.substr(escape + 2, end - escape - 1));
        const bool number = body.size() >= 2 && body.find_first_not_of("0123456789") == body.size() - 1;
        if (body == "?25l") {
            cursorVisible = false;
        } else if (body == "?25h") {
            cursorVisible = true;
        } else if (body.size() == 3 && body[0] >= '0' && body[0] <= '9' && body.substr(1) == " q") {
            cursorShape = body[0] - '0';
        } else if (number && body.back() == 'C') {
            column = std::min(width, column + std::stoi(body));
            wrapPending = false;
        } else if (body == "A") {
            if (row > 1) --row;
            wrapPending = false;
        } else {
            fault = "unexpected control sequence ESC [ " + body;
        }
        return end;
    }

    std::size_t start;
    std::string cells;
};

}  // namespace pagebin::testing
