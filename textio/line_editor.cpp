#include "textio/line_editor.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "errors/fatal.h"
#include "errors/interrupt.h"
#include "host/host.h"
#include "textio/answer_input.h"
#include "textio/console.h"
#include "textio/key_decoder.h"

namespace pagebin {

namespace {

// Printable characters that arrive together are put in as groups of at most this many.
constexpr std::size_t TypedAheadGroupSize = 16;

struct Editor {
    bool echo = true;  // the screen shows the text as it is edited
    std::string text;
    std::size_t cursor = 0;
    bool insertMode = false;
    std::string shown;         // the text as the screen shows it; the cells after it are blank
    std::size_t screenAt = 0;  // the text index at which the screen output position stands
    bool bellRung = false;     // a refusal has rung the bell in the current burst of keys
};

// Terminal bytes that came after the Enter of the previous line: keys typed ahead for the next.
std::string keysAfterEnter;

char cellOf(const std::string& text, std::size_t index) { return index < text.size() ? text[index] : ' '; }

// Moves the screen output position to a text index; going right puts the shown characters again.
void moveScreenTo(Editor& editor, std::size_t index) {
    for (; editor.screenAt > index; --editor.screenAt) consoleStepLeft();
    for (; editor.screenAt < index; ++editor.screenAt) screenPutChar(cellOf(editor.shown, editor.screenAt));
}

// Makes the screen show the text: rewrites the cells from the first to the last that differ
// (blanks where the text got shorter), then puts the output position at the cursor.
void showText(Editor& editor) {
    if (!editor.echo) return;
    const std::size_t cells = std::max(editor.shown.size(), editor.text.size());
    std::size_t first = 0;
    while (first < cells && cellOf(editor.shown, first) == cellOf(editor.text, first)) ++first;
    if (first < cells) {
        std::size_t last = cells;
        while (cellOf(editor.shown, last - 1) == cellOf(editor.text, last - 1)) --last;
        moveScreenTo(editor, first);
        for (; editor.screenAt < last; ++editor.screenAt) screenPutChar(cellOf(editor.text, editor.screenAt));
    }
    editor.shown = editor.text;
    moveScreenTo(editor, editor.cursor);
}

// Puts characters in at the cursor, inserted or written over the text; a group that would make
// the text longer than MaxAnswerLength is refused whole.
void putIn(Editor& editor, std::string_view group) {
    const std::size_t replaced = editor.insertMode ? 0 : std::min(group.size(), editor.text.size() - editor.cursor);
    if (editor.text.size() - replaced + group.size() > MaxAnswerLength) {
        // One bell for a burst of refused keys, such as a long paste.
        if (!editor.bellRung) screenBell();
        editor.bellRung = true;
        return;
    }
    editor.text.replace(editor.cursor, replaced, group);
    editor.cursor += group.size();
    showText(editor);
}

bool isWordCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::size_t startOfWordBefore(const std::string& text, std::size_t index) {
    while (index > 0 && !isWordCharacter(text[index - 1])) --index;
    while (index > 0 && isWordCharacter(text[index - 1])) --index;
    return index;
}

std::size_t startOfNextWord(const std::string& text, std::size_t index) {
    while (index < text.size() && isWordCharacter(text[index])) ++index;
    while (index < text.size() && !isWordCharacter(text[index])) ++index;
    return index;
}

// Acts on one key other than a printable character; true when the key ends the line. Ctrl+C
// puts the cursor at the end of the text and breaks.
bool applyKey(Editor& editor, Key key) {
    std::string& text = editor.text;
    if (key == Key::CtrlC) {
        editor.cursor = text.size();
        showText(editor);
        userBreak();
    }
    switch (key) {
        case Key::Enter: return true;
        case Key::Backspace:
            if (text.empty()) break;
            if (editor.cursor > 0) --editor.cursor;
            text.erase(editor.cursor, 1);
            break;
        case Key::Delete:
            if (editor.cursor < text.size()) text.erase(editor.cursor, 1);
            break;
        case Key::Left:
            if (editor.cursor > 0) --editor.cursor;
            editor.insertMode = false;
            break;
        case Key::Right:
            if (editor.cursor < text.size()) {
                ++editor.cursor;
            } else {
                putIn(editor, " ");
            }
            editor.insertMode = false;
            break;
        case Key::Home:
            editor.cursor = 0;
            editor.insertMode = false;
            break;
        case Key::End:
            editor.cursor = text.size();
            editor.insertMode = false;
            break;
        case Key::CtrlLeft:
            editor.cursor = startOfWordBefore(text, editor.cursor);
            editor.insertMode = false;
            break;
        case Key::CtrlRight:
            editor.cursor = startOfNextWord(text, editor.cursor);
            editor.insertMode = false;
            break;
        case Key::CtrlEnd:
            text.erase(editor.cursor);
            editor.insertMode = false;
            break;
        case Key::Escape:
            text.clear();
            editor.cursor = 0;
            editor.insertMode = false;
            break;
        case Key::Insert: editor.insertMode = !editor.insertMode; break;
        case Key::Tab: putIn(editor, std::string(8 - editor.cursor % 8, ' ')); break;
        case Key::Up:
        case Key::Down:
        case Key::PageUp:
        case Key::PageDown:
        case Key::NonAscii: screenBell(); break;
        case Key::CtrlC:
        case Key::Character:
        case Key::Unknown: break;
    }
    showText(editor);
    return false;
}

struct RawModeScope {
    RawModeScope() { host::current().enterRawMode(); }
    ~RawModeScope() { host::current().leaveRawMode(); }
    RawModeScope(const RawModeScope&) = delete;
    RawModeScope& operator=(const RawModeScope&) = delete;
};

// After a stop and a continue the shell has written on the terminal: the prompt and the text
// are shown again from the start of the line the cursor is on.
void redrawAfterStop(Editor& editor) {
    screenResumeAtLineStart();
    if (!outputRedirected()) screenPutText(AnswerPrompt);
    editor.shown.clear();
    editor.screenAt = 0;
    showText(editor);
}

// Shows the cursor and waits until key bytes arrive; the break key acts on every pass.
void awaitKeys(Editor& editor, std::string& bytes) {
    // Just past the last column the terminal keeps its cursor on the last cell; the next
    // character goes to the start of the following line, so the cursor is shown there.
    if (screenColumn() == screenWidth() + 1) screenLineEnd();
    statementCheck();
    const CursorLook look = editor.insertMode ? CursorLook::Block : CursorLook::Underline;
    screenSetCursor(look);
    host::Host& os = host::current();
    const std::int64_t waitStarted = os.monotonicMilliseconds();
    for (;;) {
        const host::WaitResult result = os.waitForTerminalBytes(bytes, -1);
        if (!bytes.empty()) {
            // Keys that come hard on the heels of the ones before, as a paste does, go on with
            // their burst; after a pause a refusal rings again.
            if (os.monotonicMilliseconds() - waitStarted >= SequenceRestMilliseconds) editor.bellRung = false;
            break;
        }
        if (result == host::WaitResult::Closed) {
            screenSetCursor(CursorLook::Hidden);
            raiseFatal(ErrorNumber::InputPastEndOfFile, FaultSite::ReadAnswer);
        }
        if (result == host::WaitResult::Resumed) {
            redrawAfterStop(editor);
            screenSetCursor(look);
        }
        statementCheck();
    }
    screenSetCursor(CursorLook::Hidden);
}

// Waits a moment for the rest of a key whose first bytes have come; false when nothing came.
bool awaitRestOfKey(std::string& bytes) {
    const std::size_t before = bytes.size();
    for (;;) {
        const host::WaitResult result = host::current().waitForTerminalBytes(bytes, SequenceRestMilliseconds);
        if (bytes.size() > before) return true;
        if (result != host::WaitResult::Interrupted && result != host::WaitResult::Resumed) return false;
        statementCheck();
    }
}

std::string editFromTerminal() {
    RawModeScope rawMode;
    Editor editor;
    std::string bytes = std::move(keysAfterEnter);
    keysAfterEnter.clear();
    for (;;) {
        if (bytes.empty()) awaitKeys(editor, bytes);
        std::string group;
        std::size_t position = 0;
        while (position < bytes.size()) {
            DecodedKey decoded = decodeKey(std::string_view(bytes).substr(position), true);
            if (decoded.key == Key::Character) {
                group += decoded.character;
                ++position;
                if (group.size() < TypedAheadGroupSize) continue;
            }
            if (!group.empty()) {
                putIn(editor, group);
                group.clear();
            }
            if (decoded.key == Key::Character) continue;
            if (decoded.length == 0) {
                if (awaitRestOfKey(bytes)) continue;
                decoded = decodeKey(std::string_view(bytes).substr(position), false);
            }
            position += decoded.length;
            if (applyKey(editor, decoded.key)) {
                keysAfterEnter = bytes.substr(position);
                return editor.text;
            }
        }
        if (!group.empty()) putIn(editor, group);
        bytes.clear();
    }
}

// Each byte of a redirected standard input acts as the key typed with that code; so does each
// byte of a line that a terminal without cursor addressing has edited itself, which a line feed
// ends. On such a terminal a redirected answer is shown once it is complete.
std::string editFromStandardInput(bool fromTerminal) {
    Editor editor;
    editor.echo = !plainTerminal();
    for (;;) {
        // Every byte is a pass: an endless line does not keep the break or a signal out.
        statementCheck();
        const int byte = host::current().readStandardInputByte();
        if (byte == -2) continue;
        if (byte < 0) raiseFatal(ErrorNumber::InputPastEndOfFile, FaultSite::ReadAnswer);
        if (byte == '\n' && !fromTerminal) continue;
        const Key key = keyOfByte(static_cast<unsigned char>(byte));
        if (key == Key::Character) {
            putIn(editor, std::string(1, static_cast<char>(byte)));
        } else if (key == Key::NonAscii) {
            // A byte of a character outside ASCII, which no number holds, stands as '?', so that
            // its line is refused rather than read without it: a typographic minus would
            // otherwise leave a positive number.
            putIn(editor, "?");
        } else if (applyKey(editor, key)) {
            if (!editor.echo && !fromTerminal) screenPutText(editor.text);
            return editor.text;
        }
    }
}

}  // namespace

std::string editAnswerLine() {
    if (inputRedirected()) return editFromStandardInput(false);
    return plainTerminal() ? editFromStandardInput(true) : editFromTerminal();
}

bool lineEchoedByTerminal() { return !inputRedirected() && plainTerminal(); }

}  // namespace pagebin
