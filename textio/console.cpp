/*
 * Turns console text into bytes for the host and keeps one shared record of where output stands in
 * the two sinks. consolePutChar and consoleLineEnd choose the sink by outputRedirected; the screen
 * functions bypass that choice, so a line can be echoed on the screen while console text goes to
 * the stream. Code that moves the terminal's cursor must also update row and column, because
 * wrapping and stepping left are worked out from them alone. startConsole has to come first, since
 * it replaces the whole state.
 */
#include "textio/console.h"

#include <string>

#include "host/host.h"
#include "host/terminal_sequences.h"
#include "numbers/number_text.h"

namespace pagebin {

namespace {

struct ConsoleState {
    ConsoleSetup setup;
    int row = 1;
    // Runs from 1 to W + 1. W + 1 means that the last cell is filled and the move to the next row
    // is still to come.
    int column = 1;
    int streamColumn = 1;
    bool cursorChanged = false;
};

ConsoleState console;

void writeScreen(std::string_view bytes) {
    // With no screen the bytes are dropped, but the callers go on counting rows and columns.
    if (!console.setup.screenPresent) return;
    if (console.setup.screenIsStandardOutput) {
        host::current().writeStandardOutput(bytes);
    } else {
        host::current().writeControllingTerminal(bytes);
    }
}

void streamPutChar(char c) {
    host::current().writeStandardOutput(std::string_view(&c, 1));
    ++console.streamColumn;
}

void streamLineEnd() {
    host::current().writeStandardOutput(terminal::LineEnd);
    console.streamColumn = 1;
}

// CR and W - 1 cells forward: column W of the current row.
std::string toLastColumn() {
    std::string bytes(1, terminal::CarriageReturn);
    if (console.setup.width > 1) bytes += terminal::cursorForward(console.setup.width - 1);
    return bytes;
}

// Characters already on the current line of whichever sink console text goes to.
int charactersOnLine() { return console.setup.outputRedirected ? console.streamColumn - 1 : console.column - 1; }

// Ends the line first when the item would not fit on what is left of it. With W = 80 and 75
// characters on the line, an item of 5 stays and one of 6 starts a new line. On an empty line
// nothing is ended, however long the item is.
void startItem(std::size_t length) {
    const int onLine = charactersOnLine();
    if (onLine > 0 && length > static_cast<std::size_t>(console.setup.width - onLine)) consoleLineEnd();
}

}  // namespace

void startConsole(const ConsoleSetup& setup) {
    console = ConsoleState{};
    console.setup = setup;
    if (console.setup.width > 80) console.setup.width = 80;
    if (console.setup.width < 1) console.setup.width = 80;
    if (console.setup.height < 1) console.setup.height = 24;
    console.row = setup.startRow >= 1 ? setup.startRow : 1;
    // The clamped height is the limit here, so the row starts within the screen as the later steps
    // assume.
    if (console.row > console.setup.height) console.row = console.setup.height;
    console.column = setup.startColumn >= 1 && setup.startColumn <= console.setup.width ? setup.startColumn : 1;
}

bool outputRedirected() { return console.setup.outputRedirected; }
bool plainTerminal() { return console.setup.plainTerminal; }

void screenPutChar(char c) {
    // The wrap is put off until another character comes, so text that exactly fills a row is not
    // followed by an extra line end. At W = 80 the 81st character first ends the line, then lands
    // in column 1.
    if (console.column == console.setup.width + 1) screenLineEnd();
    writeScreen(std::string_view(&c, 1));
    ++console.column;
}

void screenPutText(std::string_view text) {
    for (char c : text) screenPutChar(c);
}

void screenLineEnd() {
    writeScreen(terminal::LineEnd);
    console.column = 1;
    // On the last row the terminal scrolls instead, so the row number stays at the height.
    if (console.row < console.setup.height) ++console.row;
}

void screenLineEndedByTerminal() {
    console.column = 1;
    if (console.row < console.setup.height) ++console.row;
}

void screenResumeAtLineStart() {
    writeScreen(std::string_view(&terminal::CarriageReturn, 1));
    console.column = 1;
    console.row = console.setup.height;
}

void consoleStepLeft() {
    const int width = console.setup.width;
    if (console.column == width + 1) {
        // The terminal holds its cursor on column W after the last cell; go there explicitly.
        writeScreen(toLastColumn());
        console.column = width;
    } else if (console.column > 1) {
        writeScreen(std::string_view(&terminal::CursorBack, 1));
        --console.column;
    } else if (console.row > 1) {
        // Cursor up keeps the column, so a separate move to column W follows; at W = 1 the cursor
        // is there already. In row 1, column 1 no branch applies and nothing moves.
        writeScreen(std::string(terminal::CursorUp) + (width > 1 ? toLastColumn() : ""));
        --console.row;
        console.column = width;
    }
}

void screenSetCursor(CursorLook look) {
    using namespace terminal;
    // Returning before cursorChanged is set also keeps screenRestoreCursor from writing its
    // sequences to a plain terminal.
    if (console.setup.plainTerminal) return;
    console.cursorChanged = true;
    switch (look) {
        case CursorLook::Hidden: writeScreen(HideCursor); break;
        case CursorLook::Underline: writeScreen(std::string(UnderlineCursor) + std::string(ShowCursor)); break;
        case CursorLook::Block: writeScreen(std::string(BlockCursor) + std::string(ShowCursor)); break;
    }
}

void screenRestoreCursor() {
    using namespace terminal;
    if (console.cursorChanged) writeScreen(std::string(DefaultCursor) + std::string(ShowCursor));
    console.cursorChanged = false;
}

void screenBell() { writeScreen(std::string_view(&terminal::Bell, 1)); }

int screenColumn() { return console.column; }
int screenRow() { return console.row; }
int screenWidth() { return console.setup.width; }

void consolePutChar(char c) {
    if (console.setup.outputRedirected) {
        streamPutChar(c);
    } else {
        screenPutChar(c);
    }
}

void consolePutText(std::string_view text) {
    for (char c : text) consolePutChar(c);
}

void consoleLineEnd() {
    if (console.setup.outputRedirected) {
        streamLineEnd();
    } else {
        screenLineEnd();
    }
}

void printLine(std::string_view text) {
    startItem(text.size());
    consolePutText(text);
    consoleLineEnd();
}

namespace {

// printIntegerLine where the line must end the text before it, or goes to the screen.
[[gnu::noinline]] void printIntegerLineAnywhere(const IntegerLine& line) {
    startItem(line.textSize);
    if (console.setup.outputRedirected) {
        host::current().writeStandardOutputLine(line.bytes, line.withLineEnd().size());
        console.streamColumn = 1;
        return;
    }
    const int cellsLeftOnRow = console.setup.width - console.column + 1;
    // After startItem this holds only when the text is longer than a whole row, such as the 4
    // characters of " 57 " at W = 3. It then goes out cell by cell, so that screenPutChar wraps it
    // and keeps the position right.
    if (cellsLeftOnRow < static_cast<int>(line.textSize)) {
        consolePutText(line.text());
        consoleLineEnd();
        return;
    }
    writeScreen(line.withLineEnd());
    // The single write bypassed screenPutChar and screenLineEnd, so the position is brought up to
    // date by hand.
    console.column = 1;
    if (console.row < console.setup.height) ++console.row;
}

}  // namespace

// One write of the text and the line end, in the usual case: to the stream, or to the screen
// when the text ends within column W.
void printIntegerLine(const IntegerLine& line) {
    // The line written here ends itself, so streamColumn stays 1 and needs no update.
    if (console.setup.outputRedirected && console.streamColumn == 1) [[likely]] {
        // The usual case on a redirected output: the line before has ended.
        host::current().writeStandardOutputLine(line.bytes, line.withLineEnd().size());
        return;
    }
    printIntegerLineAnywhere(line);
}

void printReport(double pfa, double ced) {
    consolePutText(reportText(pfa, ced));
    consoleLineEnd();
}

}  // namespace pagebin
