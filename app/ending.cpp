#include "app/ending.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/study.h"
#include "errors/interrupt.h"
#include "host/host.h"
#include "textio/answer_input.h"
#include "textio/console.h"
#include "textio/key_decoder.h"
#include "textio/results_file.h"

namespace pagebin {

namespace {

EndingCause endingCause;

bool isResultsFileSite(FaultSite site) {
    return site == FaultSite::OpenResults || site == FaultSite::WriteResults || site == FaultSite::CloseResults;
}

void writeReport(const FatalCondition& condition) {
    consoleLineEnd();
    consolePutText(fatalReportText(condition.number, condition.site).text());
    consoleLineEnd();
}

// Closes the results file; a failure is reported unless the report already shown came from
// that file.
void closeFilesForEnding() {
    try {
        closeAllFiles();
    } catch (const FatalCondition& condition) {
        if (reportsCloseFailure(endingCause)) writeReport(condition);
        endingCause.fatal = condition;
    }
}

// A key that produces a character ends the wait; the cursor and editing keys send escape
// sequences, which are read away whole so that nothing reaches the shell afterwards. The break
// key does not end it; an ending signal does.
void waitForCharacterKey() {
    host::Host& os = host::current();
    std::string bytes;
    for (;;) {
        const host::WaitResult result = os.waitForTerminalBytes(bytes, bytes.empty() ? -1 : SequenceRestMilliseconds);
        if (result == host::WaitResult::Closed || endingSignalEndsWait()) return;
        if (bytes.empty()) continue;
        const DecodedKey key = decodeKey(bytes, result == host::WaitResult::Bytes);
        if (key.length == 0) continue;
        if (bytes[0] != '\x1b' || key.key == Key::Escape) return;
        bytes.erase(0, key.length);
    }
}

void consolePause() {
    host::Host& os = host::current();
    consoleLineEnd();
    consolePutText("Hit any key to return to system");
    os.enterRawMode();
    std::string ignored;
    const std::int64_t until = os.monotonicMilliseconds() + 250;
    bool ended = endingSignalEndsWait();
    for (std::int64_t left = 250; left > 0 && !ended; left = until - os.monotonicMilliseconds()) {
        os.waitForTerminalBytes(ignored, static_cast<int>(left));
        ended = endingSignalEndsWait();
    }
    if (!ended) {
        os.discardTypedKeys();
        waitForCharacterKey();
    }
    os.leaveRawMode();
    consoleLineEnd();
}

// Written while the program's signal settings still hold, so that a closed standard error cannot
// end the process by SIGPIPE.
void writeRepetitionNote() {
    const std::optional<RunCycle> cycle = studyRunCycle();
    if (!cycle) return;
    std::string note = noteStartsWithLineEnd(host::standardErrorIsTerminal(), screenColumn()) ? "\n" : "";
    note += repetitionNoteText(*cycle);
    host::current().writeStandardError(note);
}

// "1 run", "2 runs".
std::string counted(std::int32_t count, std::string_view noun) {
    std::string text = std::to_string(count) + " " + std::string(noun);
    if (count != 1) text += "s";
    return text;
}

[[noreturn]] void exitProcess(int exitCode) {
    closeFilesForEnding();
    if (pausesForKey(endingCause, inputRedirected(), outputRedirected())) consolePause();
    // The shell's prompt starts on a line of its own; a redirected standard output keeps its
    // bytes exactly.
    if (screenColumn() > 1) screenLineEnd();
    screenRestoreCursor();
    writeRepetitionNote();
    host::current().giveBackEverything();
    host::current().endProcess(exitCode);
    std::abort();  // endProcess does not return; the virtual call does not tell the compiler so
}

}  // namespace

bool pausesForKey(const EndingCause& cause, bool inputRedirected, bool outputRedirected) {
    return (cause.fatal || cause.broken) && cause.pauseAllowed && !inputRedirected && !outputRedirected;
}

bool reportsCloseFailure(const EndingCause& cause) { return !(cause.fatal && isResultsFileSite(cause.fatal->site)); }

FatalReport fatalReportText(ErrorNumber number, FaultSite site) {
    FatalReport report;
    const int length = std::snprintf(report.characters.data(), report.characters.size(),
                                     "%.*s in line No line number in module PAGEBIN  at address %04X:%04X",
                                     static_cast<int>(errorText(number).size()), errorText(number).data(),
                                     CodeBlockBase, static_cast<unsigned>(site));
    report.length = static_cast<std::size_t>(std::max(length, 0));
    return report;
}

std::string repetitionNoteText(RunCycle cycle) {
    return "pagebin: the random stream repeats. Run " + std::to_string(cycle.firstRepeatedRun) + " started where run " +
           std::to_string(firstRunOfCycle(cycle)) + "\nhad started: from there on, the study repeats a cycle of " +
           counted(cycle.length, "run") + ", and\nits estimates rest on " +
           counted(distinctRuns(cycle), "distinct run") +
           ". More runs cannot bring them\ncloser to the scheme's true values, which pagebin-exact computes.\n";
}

bool noteStartsWithLineEnd(bool standardErrorIsTerminal, int screenColumn) {
    return standardErrorIsTerminal && screenColumn > 1;
}

void endAfterFatal(const FatalCondition& condition) {
    host::current().startEnding();
    endingCause = EndingCause{condition, false, true};
    writeReport(condition);
    exitProcess(0);
}

void endAfterBreak(const BreakCondition& condition) {
    host::current().startEnding();
    host::current().discardTypedKeys();
    endingCause = EndingCause{std::nullopt, true, condition.pauseAllowed};
    consolePutText("*Break*");
    exitProcess(0);
}

void endProgram() {
    host::current().startEnding();
    endingCause = EndingCause{};
    exitProcess(0);
}

}  // namespace pagebin
