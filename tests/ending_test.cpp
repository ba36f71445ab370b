// The endings: which report is shown, when the ending waits for a key and how that wait reads
// the keys, the close failure that is or is not reported after another error, and what every
// ending gives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/ending.h"
#include "errors/fatal.h"
#include "fake_host.h"
#include "textio/answer_input.h"
#include "textio/console.h"
#include "textio/results_file.h"

namespace pagebin {
namespace {

// A fatal report with both of its line ends.
std::string report(std::string_view text, std::string_view site) {
    // The text carries two spaces before "at". The caller gives the site as literal hex digits, so
    // report("Overflow", "0132") ends in "1A2F:0132" without using the formatting that the tests
    // check.
    return "\r\n" + std::string(text) +
           " in line No line number in module PAGEBIN  at address 1A2F:" + std::string(site) + "\r\n";
}

// The prompt brings its own line end in front. After "*Break*" that ends the line; after a report,
// which already ends with one, it leaves an empty line between report and prompt.
const std::string PausePrompt = "\r\nHit any key to return to system";
const std::string AfterTheKey = "\r\n";

// A terminal whose waits take time. From raw mode to the discard of typed keys, a wait lasts its
// timeout, or 100 ms when one of typedWhileSettling arrives. After the discard the bursts of
// keyBursts arrive, one a wait; an empty burst is a wait that timed out.
class TerminalHost : public testing::FakeHost {
public:
    // One burst is used up per wait. What is left at the discard is dropped there, so it cannot
    // end the wait for a key.
    std::deque<std::string> typedWhileSettling;
    std::vector<int> settlingWaits;  // the timeout of each wait before the discard
    // Interrupted and timed-out waits count too, and the 51st throws.
    int keyWaits = 0;                // waits after the discard
    int interruptedKeyWaits = 0;     // so many waits for the key are cut short by the break key
    int rawModeEntries = 0;
    int waitsOutsideRawMode = 0;
    // Empty until the first wait after the discard. The copy tells text written before the wait
    // from text written after the key.
    std::optional<std::string> outputAtFirstKeyWait;

    // Starts the settling phase: from here on waitForTerminalBytes answers from typedWhileSettling
    // and no longer from keyBursts.
    void enterRawMode() override {
        FakeHost::enterRawMode();
        ++rawModeEntries;
        settling = true;
    }
    void discardTypedKeys() override {
        FakeHost::discardTypedKeys();
        // A discard outside the settling phase goes to the base class alone and leaves the bursts
        // prepared by the test in place.
        if (!settling) return;
        settling = false;
        typedWhileSettling.clear();
    }
    // The clock moves when a wait takes time, never by itself, so the expected timeouts are exact
    // numbers. The limit on readings turns a loop that polls the clock without waiting into an
    // exception instead of a hang.
    std::int64_t monotonicMilliseconds() override {
        if (++clockReadings > 1000) throw std::runtime_error("the clock is read without end");
        return milliseconds;
    }
    host::WaitResult waitForTerminalBytes(std::string& into, int timeout) override {
        if (!rawMode) ++waitsOutsideRawMode;
        if (settling) {
            settlingWaits.push_back(timeout);
            // The settling has to be bounded: a negative timeout or a 51st wait breaks the test
            // off.
            if (timeout < 0 || settlingWaits.size() > 50) throw std::runtime_error("the settling wait never ends");
            if (!typedWhileSettling.empty()) {
                into += typedWhileSettling.front();
                typedWhileSettling.pop_front();
                // Arriving bytes cost 100 ms, or the whole timeout where that is shorter, so a
                // wait never lasts longer than it was asked to.
                milliseconds += std::min(timeout, 100);
                return host::WaitResult::Bytes;
            }
            milliseconds += timeout;
            return host::WaitResult::TimedOut;
        }
        // Taken before the interruption check, so the copy shows the output at the very first wait
        // even when that one is cut short.
        if (!outputAtFirstKeyWait) outputAtFirstKeyWait = standardOutput;
        if (++keyWaits > 50) throw std::runtime_error("the wait for a key never ends");
        // An interrupted wait delivers no bytes, takes no time and leaves keyBursts as it was.
        if (interruptedKeyWaits > 0) {
            --interruptedKeyWaits;
            return host::WaitResult::Interrupted;
        }
        if (!keyBursts.empty() && keyBursts.front().empty()) {
            keyBursts.pop_front();
            // A negative timeout must not turn the clock back, so it adds nothing.
            milliseconds += std::max(timeout, 0);
            return host::WaitResult::TimedOut;
        }
        // A nonempty burst and an empty queue are both left to FakeHost.
        return FakeHost::waitForTerminalBytes(into, timeout);
    }

private:
    // Chooses which of the two phases a wait belongs to: set on entering raw mode, cleared by the
    // first discard after it.
    bool settling = false;
    int clockReadings = 0;
};

enum class Streams { Terminal, InputRedirected, OutputRedirected, BothRedirected };

// The names also become suffixes of the parameterized tests, so they have to be distinct and made
// of characters that GoogleTest accepts in a test name.
const char* nameOf(Streams streams) {
    switch (streams) {
        case Streams::Terminal: return "Terminal";
        case Streams::InputRedirected: return "InputRedirected";
        case Streams::OutputRedirected: return "OutputRedirected";
        case Streams::BothRedirected: return "BothRedirected";
    }
    return "?";
}

// A parameter shows as its name in GoogleTest's messages and test lists.
void PrintTo(Streams streams, std::ostream* out) { *out << nameOf(streams); }

// Runs an ending; its exit status, or -1 when it came back.
int exitStatusOf(const std::function<void()>& ending) {
    // ProcessEnded stands for the end of the process. Other exceptions, such as the runtime_error
    // of an endless wait, are not caught here and fail the test through GoogleTest.
    try {
        ending();
    } catch (const testing::ProcessEnded& ended) {
        return ended.exitCode;
    }
    // ADD_FAILURE rather than an ASSERT macro, because those return without a value and cannot be
    // used in a function that returns int.
    ADD_FAILURE() << "the ending came back";
    return -1;
}

// Puts a TerminalHost in place of the current host for one test. The console, the input
// redirection and the results file are state outside the fixture, so the destructor resets them
// for the next test.
class EndingTest : public ::testing::Test {
protected:
    TerminalHost fake;

    // The old host and the redirection flag are read in the initializers, before install runs in
    // the body; read afterwards, previousHost would be the fake itself.
    EndingTest() : previousHost(host::current()), inputWasRedirected(inputRedirected()) { host::install(fake); }
    ~EndingTest() override {
        // Closes what a test left open while the fake is still installed. The close can throw when
        // a test has set closeFailure, and an exception leaving a destructor would terminate the
        // whole test program.
        try {
            closeAllFiles();
        } catch (const FatalCondition&) {
        }
        setInputRedirected(inputWasRedirected);
        startConsole(ConsoleSetup{});
        // Comes last, so that the steps above still meet the fake, and before the member fake is
        // destroyed, so that no reference to a dead object stays installed.
        host::install(previousHost);
    }

    // The console and the input as start-up sets them for these streams.
    void startWith(Streams streams) {
        const bool input = streams == Streams::InputRedirected || streams == Streams::BothRedirected;
        const bool output = streams == Streams::OutputRedirected || streams == Streams::BothRedirected;
        setInputRedirected(input);
        ConsoleSetup setup;
        setup.outputRedirected = output;
        // A screen is missing when both streams are redirected. With the output alone redirected
        // there is still a screen, but it is not standard output; its text is then looked for in
        // fake.controllingTerminal.
        setup.screenPresent = !(input && output);
        setup.screenIsStandardOutput = !output;
        startConsole(setup);
    }

    // Opens the results file and hands it these lines.
    void resultsHolding(std::initializer_list<std::int32_t> lines) {
        // Runs for an empty list too, which then just opens the file. The file stays open on
        // return, because closing it is the ending's task.
        openResults();
        for (std::int32_t line : lines) writeResultLine(integerLine(line));
    }

    // Status 0 is expected of each ending, including one after a fatal report. Raw mode has to be
    // off again and the results file closed, even where the close reports a failure.
    void expectEndedCleanly(int status) {
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(fake.everythingGivenBack);
        EXPECT_FALSE(fake.rawMode);
        EXPECT_FALSE(fake.fileOpen);
    }

    // Checks three separate signs, so a pause that stopped halfway, for example after entering raw
    // mode, is noticed as well.
    void expectNoPause() {
        EXPECT_EQ(fake.rawModeEntries, 0);
        EXPECT_TRUE(fake.settlingWaits.empty());
        EXPECT_EQ(fake.keyWaits, 0);
    }

private:
    host::Host& previousHost;
    bool inputWasRedirected;
};

// The decisions alone.

TEST(EndingDecisions, PauseOnlyAfterAReportOrABreakWithBothStreamsAtTheTerminal) {
    const FatalCondition overflow{ErrorNumber::Overflow, FaultSite::UpperSum};
    struct Row {
        const char* name;
        EndingCause cause;
        // One expected answer per combination of redirected streams; the loop below passes input
        // first, then output.
        bool terminal, inputRedirected, outputRedirected, bothRedirected;
    };
    // The normal end does not pause even at the terminal. The last row holds a fatal condition and
    // still expects no pause, because false in the third place, the mark of an ending signal,
    // outweighs the report.
    const Row rows[] = {
        {"normal end", EndingCause{}, false, false, false, false},
        {"fatal report", EndingCause{overflow, false, true}, true, false, false, false},
        {"break key", EndingCause{std::nullopt, true, true}, true, false, false, false},
        {"ending signal", EndingCause{std::nullopt, true, false}, false, false, false, false},
        {"close failure after an ending signal", EndingCause{overflow, true, false}, false, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(pausesForKey(row.cause, false, false), row.terminal);
        EXPECT_EQ(pausesForKey(row.cause, true, false), row.inputRedirected);
        EXPECT_EQ(pausesForKey(row.cause, false, true), row.outputRedirected);
        EXPECT_EQ(pausesForKey(row.cause, true, true), row.bothRedirected);
    }
}

TEST(EndingDecisions, CloseFailureIsReportedUnlessTheReportCameFromTheResultsFile) {
    using enum FaultSite;
    struct Row {
        FaultSite site;
        bool reported;
    };
    // The three sites that belong to the results file are the false ones: there the report already
    // shown was about that file.
    const Row rows[] = {
        {TrialCounter, true}, {UpperSum, true},      {LowerSum, true},      {DelaySubtraction, true},
        {RunCounter, true},   {PfaDivision, true},   {CedDivision, true},   {ReadAnswer, true},
        {OpenResults, false}, {WriteResults, false}, {CloseResults, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.site));
        EXPECT_EQ(reportsCloseFailure(EndingCause{FatalCondition{ErrorNumber::DeviceIoError, row.site}, false, true}),
                  row.reported);
        EXPECT_EQ(reportsCloseFailure(EndingCause{FatalCondition{ErrorNumber::DeviceIoError, row.site}, true, false}),
                  row.reported)
            << "after a break the same rule holds";
    }
    EXPECT_TRUE(reportsCloseFailure(EndingCause{})) << "the normal end";
    EXPECT_TRUE(reportsCloseFailure(EndingCause{std::nullopt, true, true})) << "the break";
}

TEST(EndingDecisions, ReportTextNamesTheSiteInFourUppercaseHexDigits) {
    struct Row {
        ErrorNumber number;
        FaultSite site;
        const char* expected;
    };
    const Row rows[] = {
        {ErrorNumber::Overflow, FaultSite::TrialCounter,
         "Overflow in line No line number in module PAGEBIN  at address 1A2F:0114"},
        {ErrorNumber::DivisionByZero, FaultSite::CedDivision,
         "Division by zero in line No line number in module PAGEBIN  at address 1A2F:024B"},
        {ErrorNumber::PathFileAccessError, FaultSite::CloseResults,
         "Path/File access error in line No line number in module PAGEBIN  at address 1A2F:028C"},
        {ErrorNumber::InputPastEndOfFile, FaultSite::ReadAnswer,
         "Input past end of file in line No line number in module PAGEBIN  at address 1A2F:0301"},
    };
    // text() is compared without line ends; the helper report() adds those for the tests that look
    // at whole output.
    for (const Row& row : rows) EXPECT_EQ(fatalReportText(row.number, row.site).text(), row.expected);
}

TEST(EndingDecisions, RepetitionNoteCountsOneRunInTheSingular) {
    // Run 2 repeats run 1, so the cycle is 2 - 1 = 1 run long, and 1 run came before the first
    // repeated one. Both counts need the singular noun.
    EXPECT_EQ(repetitionNoteText(RunCycle{2, 1}),
              "pagebin: the random stream repeats. Run 2 started where run 1\n"
              "had started: from there on, the study repeats a cycle of 1 run, and\n"
              "its estimates rest on 1 distinct run. More runs cannot bring them\n"
              "closer to the scheme's true values, which pagebin-exact computes.\n");
}

TEST(EndingDecisions, RepetitionNoteFitsEightyColumnsWithTheLargestRunNumbers) {
    // 2^24 states: no run after run 2^24 + 1 can be the first repeated one. The first cycle has
    // the longest numbers on the first line, the second on the second.
    for (const RunCycle cycle : {RunCycle{16777217, 1}, RunCycle{16777217, 16777216}}) {
        // Walks the note line by line: lineStart is the first character after the previous line
        // end, and a line of exactly 80 characters still passes.
        const std::string note = repetitionNoteText(cycle);
        std::size_t lineStart = 0;
        for (std::size_t end = note.find('\n'); end != std::string::npos; end = note.find('\n', lineStart)) {
            EXPECT_LE(end - lineStart, 80u) << note.substr(lineStart, end - lineStart);
            lineStart = end + 1;
        }
        // Text after the last line end would leave lineStart short of the size.
        EXPECT_EQ(lineStart, note.size()) << "the note ends with its line end";
    }
}

TEST(EndingDecisions, RepetitionNoteStartsOnALineOfItsOwnAtATerminal) {
    struct Row {
        bool standardErrorIsTerminal;
        int screenColumn;
        bool lineEndFirst;
    };
    // Of the four rows one needs a line end first: a terminal whose cursor has left column 1. When
    // standard error goes elsewhere, the screen column does not matter.
    const Row rows[] = {{true, 1, false}, {true, 8, true}, {false, 8, false}, {false, 1, false}};
    for (const Row& row : rows) {
        EXPECT_EQ(noteStartsWithLineEnd(row.standardErrorIsTerminal, row.screenColumn), row.lineEndFirst)
            << row.standardErrorIsTerminal << " " << row.screenColumn;
    }
}

// The endings with the host replaced.

TEST_F(EndingTest, FatalAtTheTerminalReportsThenWaitsForAKey) {
    startWith(Streams::Terminal);
    resultsHolding({57, 5000});
    // The second burst is a sentinel: it stands for typing meant for the shell and must still be
    // in the queue at the end.
    fake.keyBursts = {"x", "left for the shell"};
    const int status = exitStatusOf([] { endAfterFatal({ErrorNumber::Overflow, FaultSite::DelaySubtraction}); });
    expectEndedCleanly(status);
    const std::string shown = report("Overflow", "0203") + PausePrompt;
    // An optional without a value is unequal to any string, so this also fails when no wait for a
    // key took place.
    EXPECT_EQ(fake.outputAtFirstKeyWait, shown) << "the prompt stands before the wait, its line end after it";
    EXPECT_EQ(fake.standardOutput, shown + AfterTheKey);
    EXPECT_EQ(fake.settlingWaits, std::vector<int>{250}) << "typed keys settle for 250 ms first";
    EXPECT_EQ(fake.waitsOutsideRawMode, 0);
    EXPECT_EQ(fake.keyBursts, std::deque<std::string>{"left for the shell"}) << "one key ends the wait";
    // Each number stands between two spaces and ends with CR LF.
    EXPECT_EQ(fake.fileContent, " 57 \r\n 5000 \r\n");
}

// One row of the pause tests: what is typed before the discard, what arrives after it, and the
// settling timeouts that must result.
struct PauseCase {
    const char* name;
    std::deque<std::string> typedWhileSettling;
    std::deque<std::string> keyBursts;  // "" is a wait in which nothing arrives; the last is never read
    std::vector<int> settlingWaits;
};

void PrintTo(const PauseCase& pauseCase, std::ostream* out) { *out << pauseCase.name; }

class PauseKeys : public EndingTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(PauseKeys, OnlyAKeyTypedAfterTheSettlingEndsTheWait) {
    const PauseCase& c = GetParam();
    startWith(Streams::Terminal);
    fake.typedWhileSettling = c.typedWhileSettling;
    fake.keyBursts = c.keyBursts;
    // back() needs a nonempty list, so each case ends with one burst that has to stay unread.
    const std::string unread = c.keyBursts.back();
    // {true} is the break key, which pauses at a terminal; {false}, used further down, is an
    // ending signal, which does not.
    const int status = exitStatusOf([] { endAfterBreak({true}); });
    expectEndedCleanly(status);
    EXPECT_EQ(fake.settlingWaits, c.settlingWaits);
    EXPECT_EQ(fake.keyBursts, std::deque<std::string>{unread});
    EXPECT_EQ(fake.standardOutput, "*Break*" + PausePrompt + AfterTheKey);
}

// In TypedAheadIsDiscarded two bursts take 100 ms each out of 250, which gives the timeouts 250,
// 150 and 50: typing does not restart the settling time. An escape sequence is no key, whether it
// comes whole, split over two waits or twice in one burst. A lone ESC followed by a wait that
// times out does count as one, and so does the x behind a cursor key.
INSTANTIATE_TEST_SUITE_P(
    Keys, PauseKeys,
    ::testing::Values(PauseCase{"Character", {}, {"x", "y"}, {250}}, PauseCase{"Enter", {}, {"\r", "y"}, {250}},
                      PauseCase{"TypedAheadIsDiscarded", {"a", "b"}, {"x", "y"}, {250, 150, 50}},
                      PauseCase{"CursorKeyIsReadAwayWhole", {}, {"\x1b[A", "x", "y"}, {250}},
                      PauseCase{"CursorKeyOverTwoWaits", {}, {"\x1b[", "A", "x", "y"}, {250}},
                      PauseCase{"TwoCursorKeysInOneBurst", {}, {"\x1b[A\x1b[6~", "", "x", "y"}, {250}},
                      PauseCase{"CharacterAfterACursorKey", {}, {"\x1b[Dx", "", "y"}, {250}},
                      PauseCase{"LoneEscIsTheEscKey", {}, {"\x1b", "", "y"}, {250}}),
    [](const ::testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

TEST_F(EndingTest, BreakKeyDoesNotEndThePause) {
    startWith(Streams::Terminal);
    // Both interruptions come before "x" is read, so the wait has to be taken up again twice.
    fake.interruptedKeyWaits = 2;
    fake.keyBursts = {"x", "y"};
    const int status = exitStatusOf([] { endAfterBreak({true}); });
    expectEndedCleanly(status);
    EXPECT_EQ(fake.keyBursts, std::deque<std::string>{"y"});
    EXPECT_EQ(fake.standardOutput, "*Break*" + PausePrompt + AfterTheKey);
}

TEST_F(EndingTest, PauseEndsWhenTheTerminalCloses) {
    // No bursts are queued, so FakeHost answers the wait with nothing to deliver. The pause must
    // end all the same and still write the line end after the prompt.
    startWith(Streams::Terminal);
    const int status = exitStatusOf([] { endAfterFatal({ErrorNumber::Overflow, FaultSite::UpperSum}); });
    expectEndedCleanly(status);
    EXPECT_EQ(fake.standardOutput, report("Overflow", "0132") + PausePrompt + AfterTheKey);
}

class RedirectedStreams : public EndingTest, public ::testing::WithParamInterface<Streams> {};

TEST_P(RedirectedStreams, FatalReportsWithoutAPause) {
    startWith(GetParam());
    resultsHolding({12});
    fake.keyBursts = {"x"};
    // Leaves an unfinished line, so the expected output shows that the report's leading line end
    // follows the text directly.
    consolePutText("? ");
    const int status = exitStatusOf([] { endAfterFatal({ErrorNumber::DivisionByZero, FaultSite::PfaDivision}); });
    expectEndedCleanly(status);
    EXPECT_EQ(fake.standardOutput, "? " + report("Division by zero", "0236"));
    // When the output alone is redirected there is a second place to write to, the controlling
    // terminal, and the report must not appear there either.
    EXPECT_EQ(fake.controllingTerminal, "");
    expectNoPause();
    EXPECT_EQ(fake.keyBursts.size(), 1u);
    EXPECT_EQ(fake.fileContent, " 12 \r\n");
}

TEST_F(EndingTest, LongReportStaysOneLineOnARedirectedOutput) {
    startWith(Streams::BothRedirected);
    consolePutText("? ");
    // The message has 22 characters and the location text 63, together 85. That is more than 80
    // columns, yet the expected text has no line end inside it.
    const int status = exitStatusOf([] { endAfterFatal({ErrorNumber::InputPastEndOfFile, FaultSite::ReadAnswer}); });
    expectEndedCleanly(status);
    EXPECT_EQ(fake.standardOutput, "? " + report("Input past end of file", "0301"));
}

TEST_P(RedirectedStreams, BreakWithoutAPause) {
    startWith(GetParam());
    resultsHolding({5000, 5000});
    fake.keyBursts = {"x"};
    // Ends its own line, so "*Break*" is expected at the start of the next one with no extra line
    // end before it.
    printIntegerLine(integerLine(5000));
    const int status = exitStatusOf([] { endAfterBreak({true}); });
    expectEndedCleanly(status);
    // A standard output that is the terminal gets the line ended for the shell's prompt; a
    // redirected one ends with "*Break*".
    const std::string lineEnd = GetParam() == Streams::InputRedirected ? "\r\n" : "";
    EXPECT_EQ(fake.standardOutput, " 5000 \r\n*Break*" + lineEnd);
    expectNoPause();
    EXPECT_EQ(fake.fileContent, " 5000 \r\n 5000 \r\n");
}

// Streams::Terminal is left out, as it is the combination that pauses; it has tests of its own.
INSTANTIATE_TEST_SUITE_P(Ending, RedirectedStreams,
                         ::testing::Values(Streams::InputRedirected, Streams::OutputRedirected,
                                           Streams::BothRedirected),
                         [](const ::testing::TestParamInfo<Streams>& info) { return nameOf(info.param); });

TEST_F(EndingTest, BreakTextFollowsWhatStandsOnTheLine) {
    startWith(Streams::BothRedirected);
    consolePutText("? 12");
    const int status = exitStatusOf([] { endAfterBreak({true}); });
    expectEndedCleanly(status);
    // Unlike a report, the break text brings no line end in front, so it joins what was typed.
    EXPECT_EQ(fake.standardOutput, "? 12*Break*");
}

TEST_F(EndingTest, BreakAtTheTerminalWaitsForAKey) {
    startWith(Streams::Terminal);
    resultsHolding({3});
    fake.keyBursts = {"q", "y"};
    const int status = exitStatusOf([] { endAfterBreak({true}); });
    expectEndedCleanly(status);
    EXPECT_EQ(fake.outputAtFirstKeyWait, "*Break*" + PausePrompt);
    EXPECT_EQ(fake.standardOutput, "*Break*" + PausePrompt + AfterTheKey);
    EXPECT_EQ(fake.fileContent, " 3 \r\n");
}

TEST_F(EndingTest, EndingSignalAtTheTerminalDoesNotWait) {
    startWith(Streams::Terminal);
    resultsHolding({3});
    fake.keyBursts = {"x"};
    const int status = exitStatusOf([] { endAfterBreak({false}); });
    expectEndedCleanly(status);
    EXPECT_EQ(fake.standardOutput, "*Break*\r\n") << "the shell's prompt starts on a line of its own";
    expectNoPause();
    EXPECT_EQ(fake.fileContent, " 3 \r\n");
}

TEST_F(EndingTest, CloseFailureAfterAnEndingSignalIsReportedWithoutAWait) {
    startWith(Streams::Terminal);
    resultsHolding({3});
    fake.closeFailure = ErrorNumber::DiskNotReady;
    fake.keyBursts = {"x"};
    const int status = exitStatusOf([] { endAfterBreak({false}); });
    expectEndedCleanly(status);
    // The report's leading line end already finishes the "*Break*" line, so the separate line end
    // of the previous test is not expected here.
    EXPECT_EQ(fake.standardOutput, "*Break*" + report("Disk not ready", "028C"));
    expectNoPause();
}

TEST_F(EndingTest, CloseFailureAfterAnotherReportIsTheSecondReport) {
    startWith(Streams::BothRedirected);
    resultsHolding({57, 58});
    fake.closeFailure = ErrorNumber::PathFileAccessError;
    const int status = exitStatusOf([] { endAfterFatal({ErrorNumber::Overflow, FaultSite::UpperSum}); });
    expectEndedCleanly(status);
    // The order matters: the condition that caused the ending comes first and the failed close
    // second, with the site of the close.
    EXPECT_EQ(fake.standardOutput, report("Overflow", "0132") + report("Path/File access error", "028C"));
    EXPECT_EQ(fake.fileContent, " 57 \r\n 58 \r\n");
}

TEST_F(EndingTest, CloseFailureAfterAWriteFailureIsNotReportedAgain) {
    startWith(Streams::BothRedirected);
    fake.writeFailure = ErrorNumber::DeviceIoError;
    // One write succeeds and the next one fails, so the file holds data when the error arises.
    fake.writesBeforeFailure = 1;
    std::optional<FatalCondition> writeFailed;
    try {
        // Opens the file inside the try block without writing a line.
        resultsHolding({});
        // The numbers 0 to 999 make 10 * 5 + 90 * 6 + 900 * 7 = 6890 bytes, far more than two
        // blocks of 512, so the second write is reached within the loop.
        for (int run = 0; run < 1000; ++run) writeResultLine(integerLine(run));
    } catch (const FatalCondition& condition) {
        writeFailed = condition;
    }
    ASSERT_TRUE(writeFailed.has_value());
    ASSERT_EQ(writeFailed->site, FaultSite::WriteResults);
    ASSERT_TRUE(fake.fileOpen) << "a failure other than a full disk leaves the file to the ending";
    // Set after the write has failed, so the ending meets a second error when it closes the file.
    // The output below must still hold a single report.
    fake.closeFailure = ErrorNumber::PathFileAccessError;
    const int status = exitStatusOf([&] { endAfterFatal(*writeFailed); });
    expectEndedCleanly(status);
    EXPECT_EQ(fake.standardOutput, report("Device I/O error", "0277"));
    EXPECT_EQ(fake.fileContent.size(), 512u) << "the block written before the failure stays";
}

TEST_F(EndingTest, CloseFailureAfterTheBreakIsReported) {
    startWith(Streams::BothRedirected);
    resultsHolding({9});
    fake.closeFailure = ErrorNumber::PathFileAccessError;
    const int status = exitStatusOf([] { endAfterBreak({true}); });
    expectEndedCleanly(status);
    EXPECT_EQ(fake.standardOutput, "*Break*" + report("Path/File access error", "028C"));
    EXPECT_EQ(fake.fileContent, " 9 \r\n");
}

TEST_F(EndingTest, CloseFailureAfterTheBreakAtTheTerminalIsReportedBeforeTheWait) {
    startWith(Streams::Terminal);
    resultsHolding({9});
    // 17 characters of message and 63 of location make 80. The expected output has the usual line
    // ends and no additional one for a line that fills the screen's width.
    fake.closeFailure = ErrorNumber::PermissionDenied;  // exactly one screen line
    fake.keyBursts = {"x"};
    const int status = exitStatusOf([] { endAfterBreak({true}); });
    expectEndedCleanly(status);
    EXPECT_EQ(fake.standardOutput, "*Break*" + report("Permission denied", "028C") + PausePrompt + AfterTheKey);
}

class NormalEnd : public EndingTest, public ::testing::WithParamInterface<Streams> {};

TEST_P(NormalEnd, WritesNothing) {
    startWith(GetParam());
    // 2147483647 is the largest value an std::int32_t holds.
    resultsHolding({1, 2147483647});
    // A key is on offer, so an ending that waits by mistake finds one and shows up in the counters
    // of expectNoPause.
    fake.keyBursts = {"x"};
    const int status = exitStatusOf([] { endProgram(); });
    expectEndedCleanly(status);
    EXPECT_EQ(fake.standardOutput, "");
    EXPECT_EQ(fake.controllingTerminal, "");
    expectNoPause();
    EXPECT_EQ(fake.fileContent, " 1 \r\n 2147483647 \r\n");
}

INSTANTIATE_TEST_SUITE_P(Ending, NormalEnd,
                         ::testing::Values(Streams::Terminal, Streams::InputRedirected, Streams::OutputRedirected,
                                           Streams::BothRedirected),
                         [](const ::testing::TestParamInfo<Streams>& info) { return nameOf(info.param); });

TEST_F(EndingTest, NormalEndWithoutAResultsFileWritesNothing) {
    startWith(Streams::Terminal);
    const int status = exitStatusOf([] { endProgram(); });
    expectEndedCleanly(status);
    EXPECT_EQ(fake.standardOutput, "");
    EXPECT_EQ(fake.openedPath, "") << "the ending opens no file";
}

TEST_F(EndingTest, CloseFailureAtTheNormalEndIsReported) {
    startWith(Streams::BothRedirected);
    resultsHolding({4});
    // With no earlier report or break, the failed close is the sole cause of output here.
    fake.closeFailure = ErrorNumber::DiskMediaError;
    const int status = exitStatusOf([] { endProgram(); });
    expectEndedCleanly(status);
    EXPECT_EQ(fake.standardOutput, report("Disk-media error", "028C"));
    EXPECT_EQ(fake.fileContent, " 4 \r\n");
}

TEST_F(EndingTest, NormalEndGivesTheScreenItsCursorBack) {
    // The screen is present but is not standard output, so cursor sequences belong on the
    // controlling terminal.
    startWith(Streams::OutputRedirected);
    screenSetCursor(CursorLook::Hidden);
    // Drops what start-up and hiding the cursor wrote, so the comparison below sees the ending's
    // own sequences alone.
    fake.controllingTerminal.clear();
    const int status = exitStatusOf([] { endProgram(); });
    expectEndedCleanly(status);
    EXPECT_EQ(fake.standardOutput, "") << "nothing on the redirected output";
    // The first sequence resets the cursor's shape to the terminal's default, the second makes the
    // cursor visible.
    EXPECT_EQ(fake.controllingTerminal, "\x1b[0 q\x1b[?25h");
}

TEST_F(EndingTest, EndingAfterAnEarlierEndingStartsFromItsOwnCause) {
    startWith(Streams::Terminal);
    // This first ending reports and pauses. An ASSERT, because the rest says nothing unless that
    // ending ran to its end.
    ASSERT_EQ(exitStatusOf([] { endAfterFatal({ErrorNumber::Overflow, FaultSite::LowerSum}); }), 0);
    // The output and the counters still hold the first ending's report and pause; without these
    // resets the checks below would count them against the second ending.
    fake.standardOutput.clear();
    fake.rawModeEntries = 0;
    fake.settlingWaits.clear();
    fake.keyWaits = 0;
    const int status = exitStatusOf([] { endProgram(); });
    expectEndedCleanly(status);
    EXPECT_EQ(fake.standardOutput, "");
    expectNoPause();
}

}  // namespace
}  // namespace pagebin
