// The operating system as the rest of the program sees it: clock, standard streams, terminal,
// results file and process exit, behind one interface so that every other module can be tested
// with the host replaced by a double. Only this folder calls the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error_number.h"
#include "host/output_bytes.h"

namespace pagebin::host {

struct TimeOfDay {
    int hours = 0;       // 0 .. 23
    int minutes = 0;     // 0 .. 59
    int seconds = 0;     // 0 .. 59
    int hundredths = 0;  // 0 .. 99, whole hundredths of the current second
};

// What start-up learns about the terminal. Zero row or column: the terminal did not tell.
// Without cursor addressing (TERM unset, empty or dumb) the program writes no escape sequence
// to the terminal, and the terminal itself edits each answer line.
struct TerminalFacts {
    int width = 80;
    int height = 24;
    int cursorRow = 0;
    int cursorColumn = 0;
    bool cursorAddressing = true;
};

// One open results file, as the host knows it.
struct FileHandle {
    int descriptor = -1;
    bool isRegularFile = false;
};

// Result of a file operation: nothing when it worked, else the program's error number for the
// failure (see file_errors.h for the table).
using FileOutcome = std::optional<ErrorNumber>;

// What waitForTerminalBytes brought back. Resumed: the program was stopped (job control) and
// has been continued; whatever the shell wrote meanwhile stands on the screen.
enum class WaitResult { Bytes, TimedOut, Interrupted, Resumed, Closed };

class Host {
public:
    virtual ~Host() = default;

    // Clock.
    virtual TimeOfDay localTimeOfDay() = 0;
    virtual std::int64_t monotonicMilliseconds() = 0;

    // Standard streams. Output is buffered by the host and written before every wait for input,
    // when the output timer falls due, and at the end; a failed write is ignored. While the break
    // or an ending signal is pending nothing is written, and a write that blocks stops when one
    // arrives: the ending writes what it can within EndingWriteMilliseconds and drops the rest.
    virtual bool standardInputIsTerminal() = 0;
    virtual bool standardOutputIsTerminal() = 0;
    virtual void writeStandardOutput(std::string_view bytes) = 0;
    // A run's line, the first `size` bytes of the block (at most all 16): stored in line into
    // the standard-output buffer's room where the block fits, so that a run costs no call here;
    // else, or where the host keeps no room, through writeStandardOutput.
    void writeStandardOutputLine(const LineBlock& block, std::size_t size) {
        if (!storeLine(standardOutputRoom, block, size)) [[unlikely]]
            writeStandardOutput({block.data(), size});
    }
    virtual void flushOutput() = 0;
    // Starts the timer that sets OutputFlushDue every 100 ms (while a study runs).
    virtual void startOutputTimer() = 0;
    // The next byte of standard input, -1 at its end, -2 when a signal interrupted the wait. The
    // output is written before it waits.
    virtual int readStandardInputByte() = 0;
    // Written at once, after the buffered output; a failed write is ignored.
    virtual void writeStandardError(std::string_view bytes) = 0;

    // The terminal the user sees when standard output is redirected but standard input is not.
    virtual void writeControllingTerminal(std::string_view bytes) = 0;

    // Terminal input (standard input is a terminal). Raw mode while a line is edited; between
    // lines the terminal keeps its signals and does not echo. A terminal without cursor
    // addressing keeps its own line editing and echo between and while answers are read (they
    // come through readStandardInputByte); raw mode serves the pause alone.
    virtual TerminalFacts readTerminalFacts() = 0;
    virtual void enterRawMode() = 0;
    virtual void leaveRawMode() = 0;
    // Waits up to timeoutMilliseconds (negative: no limit) for key bytes, appends what arrived.
    // Returns at once with Interrupted when a signal arrives.
    virtual WaitResult waitForTerminalBytes(std::string& into, int timeoutMilliseconds) = 0;
    virtual void discardTypedKeys() = 0;

    // The folder that stands for drive C.
    virtual std::string homeDirectory() = 0;

    // The results file.
    virtual FileOutcome openForWriting(const std::string& path, FileHandle& handle) = 0;
    // Writes count bytes (none at all is allowed) as the whole content of the file: whatever
    // the file held after them is gone. A file that is no regular file is only written to.
    virtual FileOutcome writeFromStart(FileHandle handle, const char* bytes, std::size_t count) = 0;
    virtual FileOutcome writeBlock(FileHandle handle, const char* bytes, std::size_t count) = 0;
    virtual FileOutcome closeFile(FileHandle handle) = 0;

    // The signals that stand for the break key and for an ending request.
    virtual void takeOverSignals() = 0;
    // The terminal's modes, when standard input is one: no echo between answers, raw mode
    // while one is edited (enterRawMode), and the break key kept from dropping written output.
    virtual void takeOverTerminal() = 0;
    // The program is ending: from now on output waits in the buffer for the next wait for input
    // or the end, so that no write of the ending can block it.
    virtual void startEnding() = 0;
    // Restores every setting the program took over, after writing the buffered output.
    virtual void giveBackEverything() = 0;

    [[noreturn]] virtual void endProcess(int exitCode) = 0;

protected:
    // Empty, unless the host keeps its standard output in a buffer whose text ends here.
    OutputRoom standardOutputRoom;
};

// How long the ending waits for standard output to take its last bytes (a pipe nobody reads, a
// terminal stopped by XOFF) before it drops them.
inline constexpr int EndingWriteMilliseconds = 500;

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the
// program opens later takes the place of a standard stream. The first thing the program does.
void openMissingStandardStreams();

// The host in force; the real one unless a test installed another. In line, as the study asks
// for it on every run.
extern Host* installedHost;
inline Host& current() { return *installedHost; }
void install(Host& host);

// Writes the buffered output of the host in force: what statementCheck does when the output
// timer falls due (see setOutputFlush).
void flushInstalledOutput();

// Whether standard error is a terminal, and its width in columns: 0 when it does not tell.
bool standardErrorIsTerminal();
int standardErrorColumns();

// The processors this process may run on, fewer when a processor quota of its control group, or
// of one above it, gives less time than theirs; and the memory in bytes it may use: the
// machine's physical memory, or less when such a group or a limit of the process's address space
// or data limits it. 1 and 0 when the system does not tell.
int processorCount();
std::int64_t usableMemoryBytes();

// Under a limit of the address space (ulimit -v), keeps the allocator to two arenas: each further
// thread's arena would reserve 64 MiB of address space, so that a few threads could use a limit
// up before any of them has allocated much.
void fitAllocatorToAddressLimit();

// Round to nearest, and x87 intermediates with the full 64-bit significand: the arithmetic that
// both programs compute in.
void setFloatingPointEnvironment();

}  // namespace pagebin::host
