// Fuzz target: the answer line editor fed arbitrary key bytes through the terminal key decoder,
// with a terminal double applying what the console writes.
//
// Input: byte 0 chooses the screen width (12 ... 80 columns), byte 1 the column (and, by its top
// bit, the row 1 or 2) where the answer starts. The rest is a list of bursts, one per wait of the
// editor: a length byte 1 ... 254 followed by that many key bytes, 0 for a wait that times out
// with nothing (a lone ESC then is the Esc key), 255 for a wait interrupted by a signal that
// does not break. A burst holding only Enter follows the last one; lines ended earlier by an
// Enter are edited one after the other, each on a fresh screen.
//
// At every wait the screen must show a text the editor may hold: at most 255 characters, the
// output position within it (agreeing with the console's own position), nothing written before
// the answer; while a key is awaited the cursor is shown in a cell of the text. When a line ends,
// the screen shows exactly the returned text; Ctrl+C leaves the output position at the end of
// the text; a closed terminal ends with error 62.
#include <cstddef>
#include <cstdint>
#include <string>

#include "errors/fatal.h"
#include "errors/interrupt.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/keyboard_double.h"
#include "textio/answer_input.h"
#include "textio/console.h"
#include "textio/line_editor.h"

namespace pagebin::fuzz {

using testing::TerminalDouble;
namespace {

constexpr int ScreenHeight = 24;
constexpr std::uint8_t TimedOutBurst = 0;
constexpr std::uint8_t InterruptedBurst = 255;

// The length of the text the screen shows, up to its last non-blank cell; blanks typed at the
// end look like empty cells, so the text itself may reach further, up to the output position.
std::size_t shownLength(const std::string& cells) {
    const std::size_t last = cells.find_last_not_of(' ');
    return last == std::string::npos ? 0 : last + 1;
}

void checkScreen(const TerminalDouble& screen, const std::string& when) {
    check(screen.fault.empty(), when + ": " + screen.fault);
    check(screen.cellsBeforeAnswerUntouched(), when + ": a cell before the answer was written");
    const long cursor = screen.cursorIndex();
    check(cursor >= 0 && cursor <= static_cast<long>(MaxAnswerLength),
          when + ": output position at answer index " + std::to_string(cursor));
    check(shownLength(screen.answerCells()) <= MaxAnswerLength, when + ": the screen shows more than 255 characters");
    if (screenColumn() == screenWidth() + 1) {
        check(screen.wrapPending && screen.column == screen.width && screen.row == screenRow(),
              when + ": the console is past the last column, the terminal is not");
    } else {
        check(!screen.wrapPending && screen.row == screenRow() && screen.column == screenColumn(),
              when + ": the console's output position is not the terminal's");
    }
}

struct ScreenSetup {
    int width;
    int startRow;
    int startColumn;
};

class EditorRun {
public:
    EditorRun(const ScreenSetup& setup, KeyboardHost& keyboard) : setup(setup), keyboard(keyboard) {}

    // Edits one line on a fresh screen; false once the input has ended (closed terminal, Ctrl+C).
    bool editOneLine() {
        ConsoleSetup console;
        console.width = setup.width;
        console.height = ScreenHeight;
        console.startRow = setup.startRow;
        console.startColumn = setup.startColumn;
        startConsole(console);
        TerminalDouble screen(setup.width, ScreenHeight, setup.startRow, setup.startColumn);
        // The same terminal goes on from the previous line: its cursor looks as it was left.
        screen.cursorVisible = cursorVisible;
        screen.cursorShape = cursorShape;
        keyboard.standardOutput.clear();
        std::size_t applied = 0;
        auto catchUp = [&] {
            screen.apply(std::string_view(keyboard.standardOutput).substr(applied));
            applied = keyboard.standardOutput.size();
        };
        keyboard.onWait = [&](int timeoutMilliseconds) {
            catchUp();
            checkScreen(screen, "at a wait");
            if (timeoutMilliseconds < 0) {
                check(screen.cursorVisible && (screen.cursorShape == 2 || screen.cursorShape == 4),
                      "the cursor is not shown while a key is awaited");
                // Past the last column the terminal would show it on the cell before.
                check(!screen.wrapPending, "the cursor is shown past the last column while a key is awaited");
            }
        };

        bool goOn = true;
        try {
            const std::string text = editAnswerLine();
            catchUp();
            checkScreen(screen, "after Enter");
            check(text.size() <= MaxAnswerLength, "a text of " + std::to_string(text.size()) + " characters");
            for (char c : text) check(c >= 0x20 && c < 0x7F, "a text with a byte that is no printable character");
            const std::string cells = screen.answerCells();
            check(cells.compare(0, text.size(), text) == 0 &&
                      cells.find_first_not_of(' ', text.size()) == std::string::npos,
                  "the screen does not show the returned text \"" + text + "\"");
            check(screen.cursorIndex() <= static_cast<long>(text.size()), "after Enter the cursor is beyond the text");
            check(!screen.cursorVisible, "the cursor stays shown after Enter");
        } catch (const BreakCondition& condition) {
            catchUp();
            checkScreen(screen, "at Ctrl+C");
            check(condition.pauseAllowed, "Ctrl+C ends like an ending signal");
            const long cursor = screen.cursorIndex();
            check(screen.answerCells().find_first_not_of(' ', static_cast<std::size_t>(cursor)) == std::string::npos,
                  "Ctrl+C leaves the output position inside the text");
            goOn = false;
        } catch (const FatalCondition& condition) {
            catchUp();
            checkScreen(screen, "at the end of input");
            check(condition.number == ErrorNumber::InputPastEndOfFile, "the end of input is not error 62");
            check(!screen.cursorVisible, "the cursor stays shown at the end of input");
            goOn = false;
        }
        keyboard.onWait = nullptr;
        cursorVisible = screen.cursorVisible;
        cursorShape = screen.cursorShape;
        check(!keyboard.rawMode, "the terminal stays in raw mode");
        return goOn;
    }

private:
    ScreenSetup setup;
    KeyboardHost& keyboard;
    bool cursorVisible = true;
    int cursorShape = 0;
};

}  // namespace
}  // namespace pagebin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pagebin;
    using namespace pagebin::fuzz;
    ByteReader input(data, size);
    ScreenSetup setup{};
    setup.width = 12 + input.byte() % 69;
    const std::uint8_t place = input.byte();
    setup.startRow = 1 + (place >> 7);
    setup.startColumn = 1 + (place & 0x7F) % setup.width;

    KeyboardHost keyboard;
    while (!input.empty()) {
        const std::uint8_t length = input.byte();
        Burst burst;
        if (length == TimedOutBurst) {
            burst.kind = Burst::Kind::TimedOut;
        } else if (length == InterruptedBurst) {
            burst.kind = Burst::Kind::Interrupted;
        } else {
            burst.bytes = input.bytes(length);
        }
        keyboard.bursts.push_back(burst);
    }
    keyboard.bursts.push_back(Burst{Burst::Kind::Bytes, "\r"});

    host::Host& previous = host::current();
    host::install(keyboard);
    setOutputFlush(host::flushInstalledOutput);
    pendingInterrupt = 0;
    setInputRedirected(false);
    EditorRun run(setup, keyboard);
    // After the bursts are used up one more line is asked for: the bytes typed after the last
    // Enter are edited, and the closed terminal ends the input, so that no key is left over for
    // the next input.
    while (run.editOneLine()) {
    }
    host::install(previous);
    pendingInterrupt = 0;
    return 0;
}
