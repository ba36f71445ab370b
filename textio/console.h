// The console output the whole program shares. Two sinks: the screen (the terminal, tracked as
// cells of W columns with an output position) and, when standard output is redirected, the
// standard-output byte stream. Console text goes to the stream when it is redirected and to the
// screen otherwise; the line editor's echo always goes to the screen.
#pragma once

#include <cstdint>
#include <string_view>

#include "textio/integer_line.h"

namespace pagebin {

struct ConsoleSetup {
    bool outputRedirected = false;
    bool screenPresent = true;           // false when both standard streams are redirected
    bool screenIsStandardOutput = true;  // else the screen is the controlling terminal
    int width = 80;                      // W, at most 80
    int height = 24;
    int startRow = 1;
    int startColumn = 1;
    // The screen is a terminal without cursor addressing: no escape sequence is written to it.
    bool plainTerminal = false;
};

void startConsole(const ConsoleSetup& setup);
bool outputRedirected();
bool plainTerminal();

// Console text: routed to the stream when redirected, else to the screen.
void consolePutChar(char c);
void consolePutText(std::string_view text);
void consoleLineEnd();

// The screen alone.
void screenPutChar(char c);
void screenPutText(std::string_view text);
void screenLineEnd();
// The terminal's own echo of Enter has ended the line (a terminal without cursor addressing).
void screenLineEndedByTerminal();
// After a stop and a continue: a carriage return takes the cursor to the start of its line,
// which is taken to be the last of the screen (the shell has written below the program).
void screenResumeAtLineStart();
// Moves the screen position one cell back; from column 1 to column W of the row above (the
// screen only, also when console text goes to a redirected stream).
void consoleStepLeft();
// The cursor is shown only while a key is awaited: a thin underline in overwrite mode, a block
// in insert mode. screenRestoreCursor gives the terminal back its visible default cursor when
// the program changed it.
enum class CursorLook { Hidden, Underline, Block };
void screenSetCursor(CursorLook look);
void screenRestoreCursor();
void screenBell();
int screenColumn();  // 1 .. W + 1
int screenRow();
int screenWidth();

// Lines of the dialogue and the runs: one item each, started on a fresh line when it would not
// end within column W.
void printLine(std::string_view text);
void printIntegerLine(const IntegerLine& line);

// "  PFA=#.####  CED=####.##" and the line end.
void printReport(double pfa, double ced);

}  // namespace pagebin
