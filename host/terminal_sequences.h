// Every byte sequence exchanged with the terminal, in one place: the keys it sends, the control
// sequences the program writes to it, and the one answer it reads back. ESC is 0x1B, CSI is
// ESC [, SS3 is ESC O. The key decoder and every writer use these names.
#pragma once

#include <string>
#include <string_view>

namespace pagebin::terminal {

// Keys that arrive as one byte.
inline constexpr char Escape = '\x1b';          // Esc, when nothing follows it in time
inline constexpr char CarriageReturn = '\r';    // Enter
inline constexpr char LineFeed = '\n';          // Enter on terminals that send LF
inline constexpr char BackspaceAsBs = '\b';     // Backspace where it sends BS
inline constexpr char BackspaceAsDel = '\x7f';  // Backspace where it sends DEL (most terminals)
inline constexpr char Tab = '\t';
inline constexpr char CtrlC = '\x03';  // ETX

// Keys that arrive as escape sequences. The cursor keys come as CSI in the terminal's normal
// mode and as SS3 in its application mode; Home and End also as the VT220 forms CSI 1 ~ and
// CSI 4 ~ (screen, tmux, the Linux console) or the rxvt forms CSI 7 ~ and CSI 8 ~; the Ctrl
// forms as xterm's CSI 1 ; 5 x, the older CSI 5 x, or rxvt's SS3 with a lower-case letter.
inline constexpr std::string_view UpKeys[] = {"\x1b[A", "\x1bOA"};
inline constexpr std::string_view DownKeys[] = {"\x1b[B", "\x1bOB"};
inline constexpr std::string_view RightKeys[] = {"\x1b[C", "\x1bOC"};
inline constexpr std::string_view LeftKeys[] = {"\x1b[D", "\x1bOD"};
inline constexpr std::string_view HomeKeys[] = {"\x1b[H", "\x1bOH", "\x1b[1~", "\x1b[7~"};
inline constexpr std::string_view EndKeys[] = {"\x1b[F", "\x1bOF", "\x1b[4~", "\x1b[8~"};
inline constexpr std::string_view InsertKeys[] = {"\x1b[2~"};
inline constexpr std::string_view DeleteKeys[] = {"\x1b[3~"};
inline constexpr std::string_view PageUpKeys[] = {"\x1b[5~"};
inline constexpr std::string_view PageDownKeys[] = {"\x1b[6~"};
inline constexpr std::string_view CtrlLeftKeys[] = {"\x1b[1;5D", "\x1b[5D", "\x1bOd"};
inline constexpr std::string_view CtrlRightKeys[] = {"\x1b[1;5C", "\x1b[5C", "\x1bOc"};
// xterm, the VT220 form with its modifier, and rxvt's Ctrl+End (CSI 8 ^).
inline constexpr std::string_view CtrlEndKeys[] = {"\x1b[1;5F", "\x1b[4;5~", "\x1b[8^"};

// The shape of every other sequence, which is taken whole and means nothing: CSI, parameter
// bytes, intermediate bytes, one final byte; rxvt ends some with '$' after the parameters, and
// the Linux console sends its function keys as CSI [ and one byte.
inline constexpr char ControlSequenceIntroducer = '[';  // after ESC
inline constexpr char SingleShiftThree = 'O';           // after ESC; one byte follows
inline constexpr char RxvtShiftFinal = '$';
inline constexpr unsigned char ParameterFirst = 0x30, ParameterLast = 0x3F;
inline constexpr unsigned char IntermediateFirst = 0x20;  // intermediate bytes run up to 0x2F
inline constexpr unsigned char FinalFirst = 0x40, FinalLast = 0x7E;

// Written to the terminal.
inline constexpr char Bell = '\a';
inline constexpr char CursorBack = '\b';                         // one cell left, not past column 1
inline constexpr std::string_view LineEnd = "\r\n";              // CR LF, also on redirected output
inline constexpr std::string_view CursorUp = "\x1b[A";           // CSI A: one row up, same column
inline constexpr std::string_view HideCursor = "\x1b[?25l";      // DECTCEM off
inline constexpr std::string_view ShowCursor = "\x1b[?25h";      // DECTCEM on
inline constexpr std::string_view UnderlineCursor = "\x1b[4 q";  // DECSCUSR 4: steady underline
inline constexpr std::string_view BlockCursor = "\x1b[2 q";      // DECSCUSR 2: steady block
inline constexpr std::string_view DefaultCursor = "\x1b[0 q";    // DECSCUSR 0: the terminal's own

// CSI n C: n cells to the right, not past the last column.
inline std::string cursorForward(int cells) { return "\x1b[" + std::to_string(cells) + "C"; }

// CSI 6 n asks where the cursor is; the terminal answers CSI row ; column R (1-based).
inline constexpr std::string_view AskCursorPosition = "\x1b[6n";
inline constexpr std::string_view CursorPositionStart = "\x1b[";
inline constexpr char CursorPositionSeparator = ';';
inline constexpr char CursorPositionEnd = 'R';

}  // namespace pagebin::terminal
