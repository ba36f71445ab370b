// The answer line editor: every key of the editing table, the 255-character limit, typed-ahead
// groups, lines longer than the screen line, the cursor's shape, the break key, and redirected
// standard input. A small terminal emulator applies what the console writes, so that the tests
// see the screen a user would see.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "errors/fatal.h"
#include "errors/interrupt.h"
#include "fake_host.h"
#include "terminal_double.h"
#include "textio/answer_input.h"
#include "textio/console.h"
#include "textio/line_editor.h"

namespace pagebin {
namespace {

// The narrow screen makes short texts wrap: starting at column 3, the 19th character already falls
// on the next line.
constexpr int Width = 20;
// High enough that nothing scrolls: with 255 characters the cursor stands at index 255, which is
// row 2 + 257 / 20 = 14.
constexpr int Height = 24;
constexpr int StartRow = 2;  // where the prompt left the output position
constexpr int StartColumn = 3;
// No wait or byte position reaches this value, so an interruption set to it does not happen.
constexpr std::size_t Never = std::numeric_limits<std::size_t>::max();

using testing::TerminalDouble;

// The host double with the two things a terminal does besides sending bytes: letting a wait
// pass without any (an empty burst), and interrupting a wait or a read with a signal.
class KeyboardHost : public testing::FakeHost {
public:
    // The timeouts in the order of the waits, interrupted and empty ones included. A negative
    // value is a wait for a new key, 50 a wait for the rest of a started sequence.
    std::vector<int> waitTimeouts;
    // Grows together with waitTimeouts, so one index names the same wait in both.
    std::vector<std::size_t> outputAtWait;  // how much output had been written when each wait began
    // Counted from 0. Each wait has its own number, so this needs no reset after the interruption,
    // unlike interruptedByte.
    std::size_t interruptedWait = Never;
    std::size_t interruptedByte = Never;  // the read of this standard-input byte is interrupted once
    std::uint8_t interruptRequest = 0;    // what the signal of the interruption requests

    // Each burst is typed a tenth of a second after the one before.
    host::WaitResult waitForTerminalBytes(std::string& into, int timeoutMilliseconds) override {
        milliseconds += 100;
        // Taken before the push, so that the first wait is number 0.
        const std::size_t wait = waitTimeouts.size();
        waitTimeouts.push_back(timeoutMilliseconds);
        outputAtWait.push_back(standardOutput.size());
        // The queue of bursts is left alone here: a burst due at an interrupted wait arrives at
        // the next one.
        if (wait == interruptedWait) return interrupt();
        // An empty burst must be taken off the queue, or later waits would time out on it again
        // and never reach the keys behind it.
        if (!keyBursts.empty() && keyBursts.front().empty()) {
            keyBursts.pop_front();
            return host::WaitResult::TimedOut;
        }
        return FakeHost::waitForTerminalBytes(into, timeoutMilliseconds);
    }

    int readStandardInputByte() override {
        // The read position does not move on an interruption, so the byte is not lost. Clearing
        // the mark first lets the next call read that byte instead of being interrupted again.
        if (inputPosition == interruptedByte) {
            interruptedByte = Never;
            interrupt();
            return -2;
        }
        return FakeHost::readStandardInputByte();
    }

private:
    // Sets the request bits before reporting the interruption, as a signal handler would have done
    // by then. Bits already pending are kept.
    host::WaitResult interrupt() {
        pendingInterrupt.fetch_or(interruptRequest);
        return host::WaitResult::Interrupted;
    }
};

// Keys as an xterm sends them.
const std::string Left = "\x1b[D";
const std::string Right = "\x1b[C";
const std::string Home = "\x1b[H";
const std::string End = "\x1b[F";
const std::string Del = "\x1b[3~";
const std::string Ins = "\x1b[2~";
const std::string CtrlLeft = "\x1b[1;5D";
const std::string CtrlRight = "\x1b[1;5C";
const std::string CtrlEnd = "\x1b[1;5F";
const std::string Up = "\x1b[A";
const std::string Down = "\x1b[B";
const std::string PgUp = "\x1b[5~";
const std::string PgDn = "\x1b[6~";
const std::string Backspace = "\x7f";
const std::string Tab = "\t";
const std::string Esc = "\x1b";
const std::string NothingMore = "";  // a wait in which no byte arrives

// Neighbouring characters differ, so a shifted, lost or doubled one shows up in a comparison. A
// length of 12 gives "012345678901".
std::string digitsText(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('0' + i % 10);
    return text;
}

// Counts cells from the start of the first row. Index 17 gives (2 + 17) / 20 = 0, still row 2;
// index 18 gives 20 / 20 = 1, row 3.
int rowOfIndex(std::size_t index) { return StartRow + static_cast<int>(StartColumn - 1 + index) / Width; }
// The same count taken modulo the width: index 17 is column 20, index 18 is column 1.
int columnOfIndex(std::size_t index) { return static_cast<int>(StartColumn - 1 + index) % Width + 1; }

::testing::AssertionResult showsExactly(const TerminalDouble& screen, const std::string& text) {
    // All cells are compared, so remains of deleted characters fail too. The text must not be
    // longer than the cells, because the difference of the sizes is unsigned. Blanks at the end of
    // the text look like empty cells here; the returned string has to tell those apart.
    const std::string cells = screen.answerCells();
    if (cells == text + std::string(cells.size() - text.size(), ' ')) return ::testing::AssertionSuccess();
    // On a blank screen the search gives npos, and npos + 1 wraps to 0, so the message shows an
    // empty text.
    const std::size_t end = cells.find_last_not_of(' ');
    return ::testing::AssertionFailure() << "the screen shows \"" << cells.substr(0, end + 1) << "\"";
}

// Joins the editor, the console and the keyboard double. A test queues bursts, runs the editor,
// then replays the recorded output up to a chosen wait to see the screen at that moment.
class LineEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::install(keyboard);
        setOutputFlush(host::flushInstalledOutput);  // as the output timer names it
        // The pending requests and the redirection flag outlive a single test, so they are set
        // here and again in TearDown; a leftover break request would end the next test's first
        // line.
        pendingInterrupt = 0;
        setInputRedirected(false);
        ConsoleSetup setup;
        setup.width = Width;
        setup.height = Height;
        setup.startRow = StartRow;
        setup.startColumn = StartColumn;
        startConsole(setup);
    }

    void TearDown() override {
        host::install(previous);
        pendingInterrupt = 0;
        setInputRedirected(false);
    }

    // A fresh host and console, as at the start of a test.
    void restart() {
        // Drops the recorded waits and output as well as the planned interruptions, so wait
        // numbers count from 0 again. SetUp also switches redirection off; a test that needs it
        // must set it after this call.
        keyboard = KeyboardHost{};
        SetUp();
    }

    // Replaces bursts left from an earlier call but keeps the recorded waits and output, so
    // without restart() a second call goes on counting.
    std::string edit(const std::vector<std::string>& bursts) {
        keyboard.keyBursts.assign(bursts.begin(), bursts.end());
        return editAnswerLine();
    }

    // Replays the output from its first byte on a new emulator, which must start where the console
    // was told to start. Any earlier moment can thus be looked at after the editor has returned.
    TerminalDouble screenAfter(std::size_t outputBytes) const {
        TerminalDouble screen(Width, Height, StartRow, StartColumn);
        screen.apply(std::string_view(keyboard.standardOutput).substr(0, outputBytes));
        EXPECT_EQ(screen.fault, "");
        return screen;
    }
    TerminalDouble screenNow() const { return screenAfter(keyboard.standardOutput.size()); }
    // The checked access throws when fewer waits took place than the test expects, instead of
    // reading past the end.
    TerminalDouble screenAtWait(std::size_t wait) const { return screenAfter(keyboard.outputAtWait.at(wait)); }

    KeyboardHost keyboard;
    // Bound while the fixture is constructed, before SetUp installs the double, so that TearDown
    // can put back the host that was there.
    host::Host& previous = host::current();
};

// ---------------------------------------------------------------------------------------------
// The editing keys, one row each: the keys arrive one burst at a time, then Enter.

struct EditRow {
    // Also becomes the last part of the test's name, so it must be unique and made of characters
    // GoogleTest accepts there.
    const char* name;
    std::vector<std::string> bursts;
    std::string text;    // what Enter returns
    // An index into the text from 0; it equals the length when the cursor stands behind the last
    // character.
    std::size_t cursor;  // the cursor while Enter is awaited
    CursorLook look;     // the cursor shown then: Block in insert mode
    int bells;
};

// A row shows as its name in GoogleTest's messages.
void PrintTo(const EditRow& row, std::ostream* out) { *out << row.name; }

class EditingKeys : public LineEditorTest, public ::testing::WithParamInterface<EditRow> {};

TEST_P(EditingKeys, ChangeTextCursorAndScreen) {
    const EditRow& row = GetParam();
    std::vector<std::string> bursts = row.bursts;
    // Enter gets a burst of its own, so the last recorded wait shows the finished edit just before
    // the line ends.
    bursts.push_back("\r");
    EXPECT_EQ(edit(bursts), row.text);

    const std::size_t lastWait = keyboard.waitTimeouts.size() - 1;
    const TerminalDouble beforeEnter = screenAtWait(lastWait);
    EXPECT_TRUE(showsExactly(beforeEnter, row.text));
    EXPECT_EQ(beforeEnter.cursorIndex(), static_cast<long>(row.cursor));
    // The cursor must stand on a cell of its own, not hang behind a filled last column.
    EXPECT_FALSE(beforeEnter.wrapPending);
    EXPECT_EQ(beforeEnter.look(), row.look);
    // Waits with a time limit are left out: there the editor is in the middle of a key, and
    // nothing is demanded of the cursor's visibility.
    for (std::size_t wait = 0; wait < keyboard.waitTimeouts.size(); ++wait) {
        if (keyboard.waitTimeouts[wait] < 0) {
            EXPECT_NE(screenAtWait(wait).look(), CursorLook::Hidden) << "shown while key " << wait << " is awaited";
        }
    }

    const TerminalDouble after = screenNow();
    EXPECT_TRUE(showsExactly(after, row.text));
    EXPECT_EQ(after.cursorIndex(), static_cast<long>(row.cursor)) << "what follows starts where the cursor stood";
    // The console keeps its own idea of the output position; it has to agree with where the
    // emulated cursor really ended up.
    EXPECT_EQ(screenRow(), after.row);
    EXPECT_EQ(screenColumn(), after.column);
    EXPECT_EQ(after.look(), CursorLook::Hidden);
    EXPECT_EQ(after.bells, row.bells);
    EXPECT_FALSE(keyboard.rawMode);
    // A burst left over would mean that the editor ended the line before it had seen all the keys.
    EXPECT_TRUE(keyboard.keyBursts.empty());
}

// The cursor's shape is how the tests observe the mode.
const CursorLook Overwrite = CursorLook::Underline;
const CursorLook Insert = CursorLook::Block;

// Indexes count from 0. In "one, two  three" the words start at 0, 5 and 10 and the end is 15,
// which gives the Ctrl+Left and Ctrl+Right rows. Tab goes to the next multiple of 8: from 3 it
// writes 5 blanks, over "defgh" in overwrite mode. Esc needs the empty burst after it, since it
// counts as a key of its own once the wait for more bytes has run out. In the last row four Lefts
// lead from 6 to 2, and Backspace removes the "b" at 1.
INSTANTIATE_TEST_SUITE_P(
    LineEditor, EditingKeys,
    ::testing::Values(
        EditRow{"TypingPutsCharactersIn", {"abc"}, "abc", 3, Overwrite, 0},
        EditRow{"OverwriteReplacesUnderTheCursor", {"abcdef", Left, Left, Left, "XY"}, "abcXYf", 5, Overwrite, 0},
        EditRow{"OverwriteLengthensAtTheEnd", {"abc", Left, "XYZ"}, "abXYZ", 5, Overwrite, 0},
        EditRow{"InsertPushesTheRestRight", {"abcdef", Left, Left, Left, Ins, "XY"}, "abcXYdef", 5, Insert, 0},
        EditRow{"InsertModeStaysForCharacters", {"abc", Home, Ins, "X", "Y"}, "XYabc", 2, Insert, 0},
        EditRow{"BackspaceDeletesBeforeTheCursor", {"abcdef", Left, Left, Backspace}, "abcef", 3, Overwrite, 0},
        EditRow{"BackspaceAtTheStartDeletesUnderTheCursor", {"abc", Home, Backspace}, "bc", 0, Overwrite, 0},
        EditRow{"BackspaceOnAnEmptyText", {Backspace, "\b"}, "", 0, Overwrite, 0},
        EditRow{"BackspaceKeepsInsertMode", {"abc", Ins, "\b"}, "ab", 2, Insert, 0},
        EditRow{"DelDeletesUnderTheCursor", {"abcdef", Home, Right, Del}, "acdef", 1, Overwrite, 0},
        EditRow{"DelAtTheEndDoesNothing", {"abc", Del}, "abc", 3, Overwrite, 0},
        EditRow{"DelKeepsInsertMode", {"abc", Home, Ins, Del}, "bc", 0, Insert, 0},
        EditRow{"LeftMovesAndEndsInsertMode", {"abc", Ins, Left}, "abc", 2, Overwrite, 0},
        EditRow{"LeftAtTheStartStays", {"ab", Home, Left}, "ab", 0, Overwrite, 0},
        EditRow{"RightMovesAndEndsInsertMode", {"abc", Home, Ins, Right}, "abc", 1, Overwrite, 0},
        EditRow{"RightAtTheEndAddsABlank", {"ab", Right, Right}, "ab  ", 4, Overwrite, 0},
        EditRow{"HomeGoesToTheStart", {"abc", Ins, Home}, "abc", 0, Overwrite, 0},
        EditRow{"EndGoesToTheEnd", {"abc", Home, Ins, End}, "abc", 3, Overwrite, 0},
        EditRow{"CtrlLeftToTheLastWord", {"one, two  three", CtrlLeft}, "one, two  three", 10, Overwrite, 0},
        EditRow{
            "CtrlLeftOverOtherCharacters", {"one, two  three", CtrlLeft, CtrlLeft}, "one, two  three", 5, Overwrite, 0},
        EditRow{"CtrlLeftToTheStart",
                {"one, two  three", CtrlLeft, CtrlLeft, CtrlLeft},
                "one, two  three",
                0,
                Overwrite,
                0},
        EditRow{"CtrlLeftInsideAWord", {"alpha beta", Left, Left, CtrlLeft}, "alpha beta", 6, Overwrite, 0},
        EditRow{"CtrlLeftEndsInsertMode", {"ab", Ins, CtrlLeft}, "ab", 0, Overwrite, 0},
        EditRow{"CtrlRightToTheNextWord", {"one, two  three", Home, CtrlRight}, "one, two  three", 5, Overwrite, 0},
        EditRow{"CtrlRightTwice", {"one, two  three", Home, CtrlRight, CtrlRight}, "one, two  three", 10, Overwrite, 0},
        EditRow{"CtrlRightToTheEnd",
                {"one, two  three", Home, CtrlRight, CtrlRight, CtrlRight},
                "one, two  three",
                15,
                Overwrite,
                0},
        EditRow{"UnderscoreAndPointAreNoWordCharacters", {"a_b.c", Home, CtrlRight}, "a_b.c", 2, Overwrite, 0},
        EditRow{"DigitsAreWordCharacters", {"x9 Y", Home, CtrlRight}, "x9 Y", 3, Overwrite, 0},
        EditRow{"CtrlRightEndsInsertMode", {"ab cd", Home, Ins, CtrlRight}, "ab cd", 3, Overwrite, 0},
        EditRow{"CtrlEndDeletesToTheEnd", {"abcdef", Left, Left, Left, CtrlEnd}, "abc", 3, Overwrite, 0},
        EditRow{"CtrlEndEndsInsertMode", {"abcdef", Home, Ins, CtrlEnd}, "", 0, Overwrite, 0},
        EditRow{"EscErasesTheText", {"abcdef", Left, Esc, NothingMore}, "", 0, Overwrite, 0},
        EditRow{"EscEndsInsertMode", {"abc", Ins, Esc, NothingMore, "x"}, "x", 1, Overwrite, 0},
        EditRow{"InsTwiceIsOverwriteAgain", {"ab", Ins, Ins}, "ab", 2, Overwrite, 0},
        EditRow{"TabFromCursorThreeAddsFiveBlanks", {"abc", Tab}, "abc     ", 8, Overwrite, 0},
        EditRow{"TabAtTheStartAddsEight", {Tab}, "        ", 8, Overwrite, 0},
        EditRow{"TabFromAMultipleOfEightAddsEight", {"abcdefgh", Tab}, "abcdefgh        ", 16, Overwrite, 0},
        EditRow{"TabWritesBlanksOverTheText",
                {"abcdefghij", Home, Right, Right, Right, Tab},
                "abc     ij",
                8,
                Overwrite,
                0},
        EditRow{"TabInsertsBlanksInInsertMode", {"abcd", Home, Ins, Tab}, "        abcd", 8, Insert, 0},
        EditRow{"UpDownPageKeysRingTheBell", {"ab", Up, Down, PgUp, PgDn}, "ab", 2, Overwrite, 4},
        EditRow{"BellKeysKeepInsertMode", {"ab", Ins, Up}, "ab", 2, Insert, 1},
        EditRow{"UnknownKeysStoreNothing",
                {"ab", "\x1b[15~", "\x1bOP", "\x1b[[A", "\x1b[3$", "\x1bx", "\x01", "\x1b[1;2P"},
                "ab",
                2,
                Overwrite,
                0},
        EditRow{"NonAsciiRingsOncePerCharacter",
                {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"},
                "a",
                1,
                Overwrite,
                3},
        EditRow{"NonAsciiInsideABurst",
                {"a\xc3\xa9"
                 "b"},
                "ab",
                2,
                Overwrite,
                1},
        EditRow{"KeysAndCharactersInOneBurst", {"ab" + Left + "X" + Home + Del}, "X", 0, Overwrite, 0},
        EditRow{"RepeatedKeyInOneBurst", {"abcdef" + Left + Left + Left + Left + Backspace}, "acdef", 1, Overwrite, 0}),
    [](const ::testing::TestParamInfo<EditRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

TEST_F(LineEditorTest, TheTextHoldsAtMost255Characters) {
    const std::string full = digitsText(255);
    EXPECT_EQ(edit({digitsText(254), "z", "\r"}), digitsText(254) + "z") << "the 255th character is stored";
    EXPECT_EQ(screenNow().bells, 0);

    restart();
    // refused: a 256th character at the end, one inserted at the start, Right's blank at the end
    EXPECT_EQ(edit({full, "z", Home, Ins, "y", End, Right, "\r"}), full);
    EXPECT_EQ(screenNow().bells, 3);
    EXPECT_TRUE(showsExactly(screenNow(), full));

    restart();
    // Overwriting does not lengthen the text, so the limit does not apply.
    EXPECT_EQ(edit({full, Home, "Q", "\r"}), "Q" + full.substr(1)) << "writing over a full text is allowed";
    EXPECT_EQ(screenNow().bells, 0);

    restart();
    // From 250 the next multiple of 8 is 256. The blanks are refused together: the text is not
    // filled up to 255 with five of them.
    EXPECT_EQ(edit({digitsText(250), Tab, "\r"}), digitsText(250)) << "six blanks would make 256";
    EXPECT_EQ(screenNow().bells, 1);
}

TEST_F(LineEditorTest, ABurstIsPutInByGroupsOfSixteen) {
    const std::string paste = "ABCDEFGHIJKLMNOPQRST";  // 20 characters: groups of 16 and 4
    // Forty characters make groups of 16, 16 and 8, which must join without a gap or a change of
    // order.
    EXPECT_EQ(edit({paste + paste, "\r"}), paste + paste);
    EXPECT_EQ(screenNow().bells, 0);

    restart();
    // 250 + 16 would pass 255, so the first group is refused whole; the second (QRST) fits.
    const std::string before = digitsText(250);
    EXPECT_EQ(edit({before, paste, "\r"}), before + "QRST");
    // One bell for the refused group, not one for each of its 16 characters.
    EXPECT_EQ(screenNow().bells, 1);
    EXPECT_TRUE(showsExactly(screenNow(), before + "QRST"));
}

TEST_F(LineEditorTest, ALongTextContinuesOnTheNextLinesAndTheCursorCrossesThem) {
    // From column 3 of 20 the first screen line holds the indexes 0 ... 17.
    struct Step {
        std::string keys;
        std::string text;
        std::size_t cursor;
    };
    // Thirty characters: 18 on the first screen line and 12 on the second.
    const std::string typed = "abcdefghijklmnopqrstuvwxyz0123";
    std::string twelveLefts;
    for (int i = 0; i < 12; ++i) twelveLefts += Left;
    // Each step continues from the state the one before left. Twelve Lefts lead from 30 to 18, the
    // first cell of the second line; Left and Right then cross the boundary and return. Del
    // removes the "s" at 18, Backspace the "r" at 17, and "RS" inserted at 17 leaves the cursor at
    // 19. The text is one single word, so Ctrl+Left goes to 0, where Ctrl+End empties it.
    const std::vector<Step> steps = {
        {typed, typed, 30},
        {Home, typed, 0},
        {End, typed, 30},
        {twelveLefts, typed, 18},
        {Left, typed, 17},
        {Right, typed, 18},
        {Del, "abcdefghijklmnopqrtuvwxyz0123", 18},
        {Backspace, "abcdefghijklmnopqtuvwxyz0123", 17},
        {Ins + "RS", "abcdefghijklmnopqRStuvwxyz0123", 19},
        {CtrlLeft, "abcdefghijklmnopqRStuvwxyz0123", 0},
        {CtrlEnd + "x", "x", 1},
    };
    std::vector<std::string> bursts;
    for (const Step& step : steps) bursts.push_back(step.keys);
    bursts.push_back("\r");
    EXPECT_EQ(edit(bursts), "x");

    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("after step " + std::to_string(i));
        // Wait 0 comes before the first burst, so the result of step i is visible at wait i + 1.
        // This holds because no burst here stops inside a sequence, which would add a wait.
        const TerminalDouble screen = screenAtWait(i + 1);
        EXPECT_TRUE(showsExactly(screen, steps[i].text));
        EXPECT_EQ(screen.row, rowOfIndex(steps[i].cursor));
        EXPECT_EQ(screen.column, columnOfIndex(steps[i].cursor));
        EXPECT_FALSE(screen.wrapPending);
    }
}

TEST_F(LineEditorTest, ATextEndingOnTheLastColumnShowsTheCursorOnTheNextLine) {
    // Eighteen characters fill columns 3 to 20 exactly.
    EXPECT_EQ(edit({digitsText(18), "\r"}), digitsText(18));
    const TerminalDouble atEnter = screenAtWait(1);
    EXPECT_EQ(atEnter.row, StartRow + 1);
    EXPECT_EQ(atEnter.column, 1);
    // After a character in the last column a terminal keeps its cursor there until the next one
    // arrives. The editor must have moved it on, or the cursor would show on the last character.
    EXPECT_FALSE(atEnter.wrapPending);
    EXPECT_EQ(screenRow(), StartRow + 1) << "what follows is printed from the cursor's line";
    EXPECT_EQ(screenColumn(), 1);
}

TEST_F(LineEditorTest, EscAloneOrAsTheStartOfASequence) {
    struct Row {
        const char* name;
        std::vector<std::string> bursts;
        std::string text;
        std::vector<int> timeouts;
        int bells;
    };
    // A burst that stops inside a sequence is followed by a wait of 50 milliseconds, and the next
    // burst completes the key. "Parameters cut" joins to Ctrl+Left, which leaves the text as it
    // is. When nothing follows, a bare Esc erases the text, but "Esc [" is dropped and the text
    // stays. The two bytes of the cut character ring once, not twice.
    const Row rows[] = {
        {"nothing follows: Esc", {"ab", Esc, NothingMore, "\r"}, "", {-1, -1, 50, -1}, 0},
        {"the rest follows: Left", {"ab", Esc, "[D", "X", "\r"}, "aX", {-1, -1, 50, -1, -1}, 0},
        {"all in one burst", {"ab" + Left + "X", "\r"}, "aX", {-1, -1}, 0},
        {"parameters cut", {"ab", "\x1b[1;", "5D", "\r"}, "ab", {-1, -1, 50, -1}, 0},
        {"a cut sequence stores nothing", {"ab", "\x1b[", NothingMore, "\r"}, "ab", {-1, -1, 50, -1}, 0},
        {"a cut UTF-8 character", {"a", "\xc3", "\xa9", "\r"}, "a", {-1, -1, 50, -1}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        restart();
        EXPECT_EQ(edit(row.bursts), row.text);
        EXPECT_EQ(keyboard.waitTimeouts, row.timeouts);
        EXPECT_EQ(screenNow().bells, row.bells);
        EXPECT_TRUE(keyboard.keyBursts.empty());
    }
}

TEST_F(LineEditorTest, ASignalBetweenTheBytesOfASequenceDoesNotCutIt) {
    // Wait 2 is the one for the bytes after Esc. It is repeated with the same limit, and "[D"
    // still completes Left; taken as a bare Esc, the key would have erased "ab".
    keyboard.interruptedWait = 2;
    keyboard.interruptRequest = OutputFlushDue;
    EXPECT_EQ(edit({"ab", Esc, "[D", "X", "\r"}), "aX");
    EXPECT_EQ(keyboard.waitTimeouts, (std::vector<int>{-1, -1, 50, 50, -1, -1}));
    EXPECT_EQ(keyboard.flushCount, 1);
}

TEST_F(LineEditorTest, CtrlCPutsTheCursorAtTheEndAndBreaks) {
    // The three Lefts put the cursor at 3, so the test can tell whether the break moves it to the
    // end.
    keyboard.keyBursts = {"abcdef", Left, Left, Left, "\x03"};
    try {
        editAnswerLine();
        FAIL() << "Ctrl+C did not break";
    } catch (const BreakCondition& condition) {
        EXPECT_TRUE(condition.pauseAllowed);
    }
    const TerminalDouble screen = screenNow();
    EXPECT_TRUE(showsExactly(screen, "abcdef"));
    // Output after the break starts behind the text and does not write over its second half.
    EXPECT_EQ(screen.cursorIndex(), 6);
    EXPECT_EQ(screenColumn(), StartColumn + 6);
    EXPECT_FALSE(keyboard.rawMode);
}

TEST_F(LineEditorTest, TheBreakKeyActsWhileAKeyIsAwaited) {
    // Requested before the editor starts, so not even the first burst may be read.
    pendingInterrupt = BreakRequested;
    keyboard.keyBursts = {"ab", "\r"};
    EXPECT_THROW(editAnswerLine(), BreakCondition);
    EXPECT_TRUE(keyboard.waitTimeouts.empty()) << "a pending request is taken before the wait";
    EXPECT_FALSE(keyboard.rawMode);

    restart();
    // Wait 0 delivers "ab"; the break arrives while the next key is awaited, with text already on
    // the line.
    keyboard.interruptedWait = 1;
    keyboard.interruptRequest = BreakRequested;
    keyboard.keyBursts = {"ab", "\r"};
    EXPECT_THROW(editAnswerLine(), BreakCondition);
    // The wait is not taken up again after a break, and Enter stays unread.
    EXPECT_EQ(keyboard.waitTimeouts.size(), 2u);
    EXPECT_FALSE(keyboard.rawMode);
}

TEST_F(LineEditorTest, ASignalWithoutABreakLetsTheWaitGoOn) {
    keyboard.interruptedWait = 1;
    keyboard.interruptRequest = OutputFlushDue;
    EXPECT_EQ(edit({"ab", "\r"}), "ab");
    EXPECT_EQ(keyboard.flushCount, 1);
    // One wait for "ab", the interrupted one, and its repetition, which receives Enter.
    EXPECT_EQ(keyboard.waitTimeouts.size(), 3u);
    // The flush in between must not leave the cursor hidden or in another shape.
    EXPECT_EQ(screenAtWait(2).look(), CursorLook::Underline);
}

TEST_F(LineEditorTest, AClosedTerminalIsTheEndOfInput) {
    // After this burst the queue is empty and no Enter has come, so the second wait finds no more
    // input.
    keyboard.keyBursts = {"ab"};
    try {
        editAnswerLine();
        FAIL() << "no fatal error";
    } catch (const FatalCondition& condition) {
        EXPECT_EQ(condition.number, ErrorNumber::InputPastEndOfFile);
        // Pins the numeric value too, which the comparison of the enumerators alone would not do.
        EXPECT_EQ(static_cast<int>(condition.number), 62);
        EXPECT_EQ(condition.site, FaultSite::ReadAnswer);
    }
    EXPECT_FALSE(keyboard.rawMode);
    EXPECT_EQ(screenNow().look(), CursorLook::Hidden);
}

TEST_F(LineEditorTest, KeysTypedAfterEnterBelongToTheNextLine) {
    // Both lines arrive in one burst. The bytes behind the first carriage return must be kept
    // between the calls, so the second call returns without waiting.
    keyboard.keyBursts = {"10\r0.1\r"};
    EXPECT_EQ(editAnswerLine(), "10");
    EXPECT_EQ(editAnswerLine(), "0.1");
    EXPECT_EQ(keyboard.waitTimeouts.size(), 1u);
}

// This holds for keys from the terminal; in redirected input a line feed is ignored.
TEST_F(LineEditorTest, LineFeedEndsTheLineLikeCarriageReturn) { EXPECT_EQ(edit({"ab\n"}), "ab"); }

TEST_F(LineEditorTest, EveryLineStartsEmptyInOverwriteMode) {
    EXPECT_EQ(edit({"ab", Ins, "\r"}), "ab");
    keyboard.keyBursts = {"c", "\r"};
    EXPECT_EQ(editAnswerLine(), "c");
    // Waits 0 to 2 belong to the first line, so wait 3 is the second line's first and shows the
    // mode before any key of it.
    EXPECT_EQ(screenAtWait(3).look(), CursorLook::Underline);
}

// ---------------------------------------------------------------------------------------------
// Redirected standard input: each byte is the key with its code.

TEST_F(LineEditorTest, RedirectedBytesActAsTypedKeys) {
    struct Row {
        const char* name;
        std::string input;
        std::string text;
    };
    // Esc acts at once here, without a wait for a sequence. Tab from 2 adds six blanks, up to 8.
    // Bytes are not joined to characters: the three bytes of a UTF-8 character become three
    // question marks, with no bell. Some literals are split because a hexadecimal escape would
    // take a following "c" or "4" as one more digit.
    const Row rows[] = {
        {"CR ends the line", "12\r", "12"},
        {"LF is ignored", "1\n2\r", "12"},
        {"BS deletes", "12\b3\r", "13"},
        {"DEL deletes",
         "ab\x7f"
         "c\r",
         "ac"},
        {"Esc erases",
         "abc\x1b"
         "xy\r",
         "xy"},
        {"Tab adds blanks", "ab\tc\r", "ab      c"},
        {"other control bytes store nothing",
         "ab\x01"
         "c\r",
         "abc"},
        {"each byte of 128 or more stands as '?'",
         "\xe2\x88\x92"
         "4\xe9\r",
         "???4?"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        restart();
        // Must follow restart(), which switches redirection off.
        setInputRedirected(true);
        keyboard.standardInput = row.input;
        EXPECT_EQ(editAnswerLine(), row.text);
        EXPECT_TRUE(showsExactly(screenNow(), row.text)) << "the echo goes to the screen";
        EXPECT_EQ(screenNow().bells, 0);
        EXPECT_TRUE(keyboard.waitTimeouts.empty());
    }
}

TEST_F(LineEditorTest, RedirectedInputEndingIsFatal) {
    setInputRedirected(true);
    // The line feed behind each carriage return is met by the next call, which ignores it. The
    // third call therefore finds a line feed and then the end of the input.
    keyboard.standardInput = "10\r\n0.1\r\n";
    EXPECT_EQ(editAnswerLine(), "10");
    EXPECT_EQ(editAnswerLine(), "0.1");
    try {
        editAnswerLine();
        FAIL() << "no fatal error";
    } catch (const FatalCondition& condition) {
        EXPECT_EQ(static_cast<int>(condition.number), 62);
        EXPECT_EQ(condition.site, FaultSite::ReadAnswer);
    }

    // The end comes before a carriage return: the characters read so far are not returned as a
    // line.
    keyboard.standardInput = "12";
    keyboard.inputPosition = 0;
    EXPECT_THROW(editAnswerLine(), FatalCondition) << "a line without its CR";
}

TEST_F(LineEditorTest, RedirectedInputAndTheBreak) {
    setInputRedirected(true);
    keyboard.standardInput =
        "ab\x03"
        "c\r";
    EXPECT_THROW(editAnswerLine(), BreakCondition) << "Ctrl+C";

    keyboard.standardInput = "ab\r";
    keyboard.inputPosition = 0;
    // The first byte is read normally; the signal arrives at the "b".
    keyboard.interruptedByte = 1;
    keyboard.interruptRequest = BreakRequested;
    EXPECT_THROW(editAnswerLine(), BreakCondition) << "a signal while a byte is read";

    // The break left the line half read, so the input is rewound. This last call can succeed only
    // if the earlier break request was cleared when it was acted on.
    keyboard.inputPosition = 0;
    keyboard.interruptedByte = 1;
    keyboard.interruptRequest = OutputFlushDue;
    EXPECT_EQ(editAnswerLine(), "ab") << "a signal without a break: the read goes on";
}

}  // namespace
}  // namespace pagebin
