// The host on Linux: POSIX calls for the clock, the standard streams, the terminal, the results
// file, the signals that stand for the break key, and the floating-point environment.

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <fpu_control.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/interrupt.h"
#include "host/control_group.h"
#include "host/cursor_report.h"
#include "host/file_errors.h"
#include "host/host.h"
#include "host/terminal_sequences.h"

namespace pagebin::host {

namespace {

// Settings the job-control handlers need. The main flow changes them only with SIGTSTP and
// SIGCONT held back (JobControlHeld), so that a stop never sees them half changed.
struct TerminalModes {
    bool taken = false;
    termios user{};     // as the user had it
    termios program{};  // between answers: no echo, signals on
    termios raw{};      // while an answer is edited
    const termios* inForce = nullptr;
};

TerminalModes terminalModes;

// Set when the program has been continued after a stop; taken by the next wait for key bytes.
std::atomic<bool> resumedAfterStop{false};

void requestBreak(int) { pendingInterrupt.fetch_or(BreakRequested); }
void requestEnding(int) { pendingInterrupt.fetch_or(EndingRequested); }
void requestFlush(int) { pendingInterrupt.fetch_or(OutputFlushDue); }

// Continued after any stop (also SIGSTOP, which the program never sees): the shell may have set
// the terminal its own way meanwhile, and has written on the screen.
void continueAfterStop(int) {
    const int savedErrno = errno;
    if (terminalModes.taken && terminalModes.inForce) tcsetattr(STDIN_FILENO, TCSANOW, terminalModes.inForce);
    resumedAfterStop.store(true);
    errno = savedErrno;
}

void stopForJobControl(int) {
    const int savedErrno = errno;
    if (terminalModes.taken) {
        // What was typed and not yet read would go to the shell, which takes the terminal while
        // the program is stopped, and run there as a command once the line is ended: a terminal
        // that edits the line itself keeps it through the stop (NOFLSH).
        tcflush(STDIN_FILENO, TCIFLUSH);
        tcsetattr(STDIN_FILENO, TCSANOW, &terminalModes.user);
    }
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    struct sigaction ours {};
    sigaction(SIGTSTP, &defaultAction, &ours);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    kill(getpid(), SIGTSTP);
    // Continued: take the terminal again.
    sigaction(SIGTSTP, &ours, nullptr);
    if (terminalModes.taken && terminalModes.inForce) tcsetattr(STDIN_FILENO, TCSANOW, terminalModes.inForce);
    resumedAfterStop.store(true);
    errno = savedErrno;
}

struct SignalRow {
    int number;
    void (*handler)(int);
    int flags;
};

// None of them restarts an interrupted call: SIGINT and the ending signals must wake a wait for
// input and cut short a write that blocks, and the output timer (SIGALRM) cuts short the blocked
// writes of the ending so that it can keep to its time. SIGXCPU, the soft limit of processor
// time, ends the study as SIGTERM does, before the hard limit kills it. Past a limit of the file
// size (SIGXFSZ) the write fails instead, and the study reports the disk full.
const SignalRow SignalTable[] = {
    {SIGINT, requestBreak, 0},
    {SIGTERM, requestEnding, 0},
    {SIGHUP, requestEnding, 0},
    {SIGQUIT, requestEnding, 0},
    {SIGXCPU, requestEnding, 0},
    {SIGALRM, requestFlush, 0},
    {SIGTSTP, stopForJobControl, SA_RESTART},
    {SIGCONT, continueAfterStop, SA_RESTART},
    {SIGPIPE, nullptr, 0},
    {SIGXFSZ, nullptr, 0},
};
constexpr std::size_t SignalCount = sizeof SignalTable / sizeof SignalTable[0];

// Holds the job-control signals back for its lifetime, so that their handlers never see the
// terminal's modes half changed.
class JobControlHeld {
public:
    JobControlHeld() {
        sigset_t jobControl;
        sigemptyset(&jobControl);
        sigaddset(&jobControl, SIGTSTP);
        sigaddset(&jobControl, SIGCONT);
        sigprocmask(SIG_BLOCK, &jobControl, &previous);
    }
    ~JobControlHeld() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
    JobControlHeld(const JobControlHeld&) = delete;
    JobControlHeld& operator=(const JobControlHeld&) = delete;

private:
    sigset_t previous{};
};

std::int64_t monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

// Whether the terminal named by TERM can be driven with escape sequences.
bool terminalHasCursorAddressing() {
    const char* name = std::getenv("TERM");
    return name != nullptr && *name != '\0' && std::string_view(name) != "dumb";
}

bool endingUnderWay() { return (pendingInterrupt.load() & (BreakRequested | EndingRequested)) != 0; }

constexpr std::int64_t NoDeadline = -1;

// poll, with the break and the ending signals let in only while it waits, so that one arriving
// just before the wait cannot be missed: -1 with EINTR at once when one is pending.
int pollUnlessEnding(pollfd& descriptor, int timeoutMilliseconds) {
    sigset_t endings;
    sigset_t previous;
    sigemptyset(&endings);
    for (const SignalRow& row : SignalTable) {
        if (row.handler == requestBreak || row.handler == requestEnding) sigaddset(&endings, row.number);
    }
    sigprocmask(SIG_BLOCK, &endings, &previous);
    int ready = -1;
    if (endingUnderWay()) {
        errno = EINTR;
    } else {
        const timespec timeout{timeoutMilliseconds / 1000, (timeoutMilliseconds % 1000) * 1'000'000L};
        ready = ppoll(&descriptor, 1, timeoutMilliseconds < 0 ? nullptr : &timeout, &previous);
    }
    const int pollError = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = pollError;
    return ready;
}

// Whether writes to the descriptor never wait, as to a regular file or the null device: poll
// would find it ready every time.
bool writesWithoutWaiting(int descriptor) {
    struct stat status {};
    struct stat null {};
    if (fstat(descriptor, &status) != 0) return false;
    return S_ISREG(status.st_mode) ||
           (S_ISCHR(status.st_mode) && stat("/dev/null", &null) == 0 && status.st_rdev == null.st_rdev);
}

// Writes the bytes and returns how many are done with: written, or dropped by a failed write (a
// failed console write is ignored). Without a deadline it stops, leaving the rest, once the
// break or an ending signal is pending; with one it stops at the deadline. A descriptor whose
// writes never wait is not polled before them.
std::size_t writeOut(int descriptor, std::string_view bytes, std::int64_t deadline, bool neverWaits = false) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (deadline == NoDeadline && neverWaits) {
            if (endingUnderWay()) break;
        } else if (deadline == NoDeadline) {
            pollfd output{descriptor, POLLOUT, 0};
            if (pollUnlessEnding(output, -1) < 0 && errno == EINTR) {
                if (endingUnderWay()) break;
                continue;
            }
        } else {
            const std::int64_t left = deadline - monotonicNow();
            if (left <= 0) break;
            pollfd output{descriptor, POLLOUT, 0};
            const int ready = poll(&output, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) break;
        }
        const ssize_t written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return bytes.size();
        done += static_cast<std::size_t>(written);
    }
    return done;
}

void setTimer(int intervalMilliseconds) {
    itimerval timer{};
    timer.it_interval.tv_usec = static_cast<suseconds_t>(intervalMilliseconds) * 1000;
    timer.it_value = timer.it_interval;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

// Writes count bytes to the file, tried again after a signal; written counts those that got there.
FileOutcome writeAll(FileHandle handle, const char* bytes, std::size_t count, std::size_t& written) {
    while (written < count) {
        const ssize_t done = ::write(handle.descriptor, bytes + written, count - written);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return fileErrorNumber(FileStep::Write, errno);
        if (done == 0) return fileErrorNumber(FileStep::Write, ENOSPC);
        written += static_cast<std::size_t>(done);
    }
    return std::nullopt;
}

class PosixHost final : public Host {
public:
    TimeOfDay localTimeOfDay() override {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        tm local{};
        localtime_r(&now.tv_sec, &local);
        return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                         static_cast<int>(now.tv_nsec / 10'000'000)};
    }

    std::int64_t monotonicMilliseconds() override { return monotonicNow(); }

    bool standardInputIsTerminal() override { return isatty(STDIN_FILENO) == 1; }
    bool standardOutputIsTerminal() override { return isatty(STDOUT_FILENO) == 1; }

    void writeStandardOutput(std::string_view bytes) override {
        outputBuffer.append(bytes);
        if (outputBuffer.size() >= FlushSize && !ending) [[unlikely]]
            flushFullBuffers();
    }

    void writeControllingTerminal(std::string_view bytes) override {
        terminalBuffer.append(bytes);
        if (terminalBuffer.size() >= FlushSize && !ending) [[unlikely]]
            flushFullBuffers();
    }

    void flushOutput() override { writeBuffers(NoDeadline); }

    // Out of line, so that adding a line to a buffer stays a few instructions.
    [[gnu::noinline]] void flushFullBuffers() { flushOutput(); }

    void startOutputTimer() override {
        setOutputFlush(flushInstalledOutput);
        setTimer(OutputTimerMilliseconds);
        outputTimerRunning = true;
    }

    int readStandardInputByte() override {
        if (inputPosition == inputFill) {
            flushOutput();  // a terminal that edits its own lines shows the prompt first
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if (pollUnlessEnding(input, -1) < 0 && errno == EINTR) return -2;
            const ssize_t got = ::read(STDIN_FILENO, inputBuffer, sizeof inputBuffer);
            if (got < 0 && errno == EINTR) return -2;
            if (got <= 0) return -1;
            inputPosition = 0;
            inputFill = static_cast<std::size_t>(got);
        }
        return static_cast<unsigned char>(inputBuffer[inputPosition++]);
    }

    // Written at the end, when a break or an ending may be under way: for a bounded time, after
    // the output. That too is bounded once an ending signal was taken, as a terminal stopped by
    // Ctrl+S would hold its write for good.
    void writeStandardError(std::string_view bytes) override {
        if (endingSignalTaken.load()) {
            flushForEnding();
        } else {
            flushOutput();
        }
        writeOut(STDERR_FILENO, bytes, monotonicNow() + EndingWriteMilliseconds);
    }

    TerminalFacts readTerminalFacts() override {
        TerminalFacts facts;
        winsize size{};
        const int descriptor = isatty(STDOUT_FILENO) ? STDOUT_FILENO : STDIN_FILENO;
        if (ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
            facts.width = size.ws_col;
            facts.height = size.ws_row > 0 ? size.ws_row : 24;
        }
        facts.cursorAddressing = terminalHasCursorAddressing();
        if (facts.cursorAddressing && standardInputIsTerminal() && standardOutputIsTerminal()) askCursorPosition(facts);
        return facts;
    }

    void enterRawMode() override { applyMode(terminalModes.raw); }
    void leaveRawMode() override { applyMode(terminalModes.program); }

    WaitResult waitForTerminalBytes(std::string& into, int timeoutMilliseconds) override {
        flushOutput();
        if (resumedAfterStop.exchange(false)) return WaitResult::Resumed;
        if (!keysDuringCursorQuery.empty()) {
            into += keysDuringCursorQuery;
            keysDuringCursorQuery.clear();
            return WaitResult::Bytes;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = pollUnlessEnding(input, timeoutMilliseconds);
        if (ready < 0) return errno == EINTR ? interruption() : WaitResult::Closed;
        if (ready == 0) return WaitResult::TimedOut;
        char bytes[256];
        const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return interruption();
        if (got <= 0) return WaitResult::Closed;
        into.append(bytes, static_cast<std::size_t>(got));
        return WaitResult::Bytes;
    }

    void discardTypedKeys() override {
        keysDuringCursorQuery.clear();
        if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
    }

    std::string homeDirectory() override {
        if (const char* home = std::getenv("HOME"); home && *home) return home;
        if (const passwd* user = getpwuid(getuid()); user && user->pw_dir) return user->pw_dir;
        return "/";
    }

    // Opened without waiting: a FIFO or a socket at the path is refused at once instead of
    // holding the program until a reader comes. An open that a signal interrupts is the break or
    // the ending that the signal asks for, or else tried again.
    FileOutcome openForWriting(const std::string& path, FileHandle& handle) override {
        int descriptor = -1;
        for (;;) {
            descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
            if (descriptor >= 0 || errno != EINTR) break;
            statementCheck();
        }
        if (descriptor < 0) {
            const int openError = errno;
            struct stat status {};
            // ENXIO: a FIFO that nobody reads, or a socket; else a device without its unit.
            if (openError == ENXIO && stat(path.c_str(), &status) == 0 && !isDevice(status)) {
                return ErrorNumber::PathFileAccessError;
            }
            return fileErrorNumber(FileStep::Open, openError);
        }
        struct stat status {};
        fstat(descriptor, &status);
        if (!S_ISREG(status.st_mode) && !isDevice(status)) {
            ::close(descriptor);
            return ErrorNumber::PathFileAccessError;
        }
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
        // Two programs writing one results file would interleave their runs.
        if (flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(descriptor);
            return fileErrorNumber(FileStep::Open, EWOULDBLOCK);
        }
        handle.descriptor = descriptor;
        handle.isRegularFile = S_ISREG(status.st_mode);
        return std::nullopt;
    }

    // The file is cut after the bytes are written, not before: ext4 writes out the whole of a
    // file that was cut to empty when it is closed, which holds a large file's close up for
    // tens of milliseconds. A failed write cuts the file after the bytes that did reach it.
    FileOutcome writeFromStart(FileHandle handle, const char* bytes, std::size_t count) override {
        std::size_t written = 0;
        const FileOutcome failed = writeAll(handle, bytes, count, written);
        if (handle.isRegularFile && ftruncate(handle.descriptor, static_cast<off_t>(written)) != 0 && !failed) {
            return fileErrorNumber(FileStep::Write, errno);
        }
        return failed;
    }

    FileOutcome writeBlock(FileHandle handle, const char* bytes, std::size_t count) override {
        std::size_t written = 0;
        return writeAll(handle, bytes, count, written);
    }

    FileOutcome closeFile(FileHandle handle) override {
        struct stat status {};
        if (handle.isRegularFile && fstat(handle.descriptor, &status) == 0 && status.st_nlink == 0) {
            fileRemoved = true;
        }
        if (::close(handle.descriptor) != 0 && errno != EINTR) return fileErrorNumber(FileStep::Close, errno);
        return std::nullopt;
    }

    void takeOverSignals() override {
        for (std::size_t i = 0; i < SignalCount; ++i) {
            struct sigaction action {};
            action.sa_handler = SignalTable[i].handler ? SignalTable[i].handler : SIG_IGN;
            action.sa_flags = SignalTable[i].flags;
            sigemptyset(&action.sa_mask);
            sigaction(SignalTable[i].number, &action, &savedActions[i]);
        }
        signalsTaken = true;
    }

    void takeOverTerminal() override {
        if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &terminalModes.user) == 0) {
            terminalModes.program = terminalModes.user;
            // The break key must not make the terminal drop stopping times already written.
            terminalModes.program.c_lflag |= NOFLSH;
            terminalModes.raw = terminalModes.program;
            terminalModes.raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
            terminalModes.raw.c_cc[VMIN] = 1;
            terminalModes.raw.c_cc[VTIME] = 0;
            if (terminalHasCursorAddressing()) {
                terminalModes.program.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
                terminalModes.program.c_cc[VMIN] = 1;
                terminalModes.program.c_cc[VTIME] = 0;
            }
            terminalModes.raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
            terminalModes.taken = true;
            applyMode(terminalModes.program);
        }
    }

    void startEnding() override { ending = true; }

    void giveBackEverything() override {
        flushForEnding();
        // After all the output, which may run some thousand lines behind the file, and while
        // the program's signal settings still hold, so that a closed standard error cannot end
        // the process by SIGPIPE.
        if (fileRemoved) writeOut(STDERR_FILENO, RemovedFileNote, monotonicNow() + EndingWriteMilliseconds);
        fileRemoved = false;
        setTimer(0);
        outputTimerRunning = false;
        if (terminalModes.taken) {
            const JobControlHeld held;
            tcsetattr(STDIN_FILENO, TCSANOW, &terminalModes.user);
            terminalModes.taken = false;
        }
        if (signalsTaken) {
            for (std::size_t i = 0; i < SignalCount; ++i) sigaction(SignalTable[i].number, &savedActions[i], nullptr);
            signalsTaken = false;
        }
    }

    [[noreturn]] void endProcess(int exitCode) override {
        flushForEnding();
        std::_Exit(exitCode);
    }

    // The buffers never grow while the program ends, also when memory has run out.
    PosixHost()
        : outputBuffer(2 * FlushSize, FlushSize, standardOutputRoom), terminalBuffer(2 * FlushSize, 0, terminalRoom) {}

private:
    // Small enough that the buffer stays in the first-level cache beside the engine's data: with
    // 64 KiB, writing the stopping times evicted the lanes and doubled the cost of a short run.
    // Large enough that a study of runs of one observation spends little on the writes: with
    // 4 KiB they took 45 % more system time.
    static constexpr std::size_t FlushSize = 1 << 14;
    static constexpr int OutputTimerMilliseconds = 100;
    // While the ending writes, the timer cuts short a blocked write this often.
    static constexpr int EndingTimerMilliseconds = 20;
    static constexpr std::string_view RemovedFileNote =
        "pagebin: c:\\vorel\\data\\pagebin.dat was deleted during the study; the lines written to it are lost\n";

    static bool isDevice(const struct stat& status) { return S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode); }

    static WaitResult interruption() {
        return resumedAfterStop.exchange(false) ? WaitResult::Resumed : WaitResult::Interrupted;
    }

    void writeBuffers(std::int64_t deadline) {
        // Standard output stays what it was at the first write.
        static const bool outputNeverWaits = writesWithoutWaiting(STDOUT_FILENO);
        outputBuffer.dropFront(writeOut(STDOUT_FILENO, outputBuffer.text(), deadline, outputNeverWaits));
        if (!terminalBuffer.empty()) {
            if (controllingTerminal < 0) controllingTerminal = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
            terminalBuffer.dropFront(controllingTerminal < 0
                                         ? terminalBuffer.size()
                                         : writeOut(controllingTerminal, terminalBuffer.text(), deadline));
        }
    }

    // The last write of the output: what standard output and the terminal take within
    // EndingWriteMilliseconds; the rest is dropped.
    void flushForEnding() {
        if (outputBuffer.empty() && terminalBuffer.empty()) return;
        // Only while SIGALRM is the program's: its default action would end the process.
        if (signalsTaken) setTimer(EndingTimerMilliseconds);
        writeBuffers(monotonicNow() + EndingWriteMilliseconds);
        outputBuffer.clear();
        terminalBuffer.clear();
        if (signalsTaken) setTimer(outputTimerRunning ? OutputTimerMilliseconds : 0);
    }

    void applyMode(const termios& mode) {
        if (!terminalModes.taken) return;
        const JobControlHeld held;
        terminalModes.inForce = &mode;
        tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    }

    // Asks the terminal where its cursor is; keys typed meanwhile are kept for the editor.
    void askCursorPosition(TerminalFacts& facts) {
        termios before{};
        if (tcgetattr(STDIN_FILENO, &before) != 0) return;
        termios quiet = before;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        quiet.c_cc[VMIN] = 0;
        quiet.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        const std::int64_t deadline = monotonicMilliseconds() + 100;
        writeOut(STDOUT_FILENO, terminal::AskCursorPosition, deadline);
        std::string received;
        for (;;) {
            if (const std::optional<CursorReport> report = findCursorReport(received)) {
                if (report->row && report->column) {
                    facts.cursorRow = *report->row;
                    facts.cursorColumn = *report->column;
                }
                received.erase(report->start, report->length);
                break;
            }
            const std::int64_t left = deadline - monotonicMilliseconds();
            if (left <= 0) break;
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if (poll(&input, 1, static_cast<int>(left)) <= 0) continue;
            char bytes[64];
            const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
            if (got <= 0) break;
            received.append(bytes, static_cast<std::size_t>(got));
        }
        keysDuringCursorQuery += received;
        tcsetattr(STDIN_FILENO, TCSANOW, &before);
    }

    OutputBytes outputBuffer;
    OutputRoom terminalRoom;  // never filled in line
    OutputBytes terminalBuffer;
    int controllingTerminal = -1;
    char inputBuffer[1 << 16];
    std::size_t inputPosition = 0;
    std::size_t inputFill = 0;
    std::string keysDuringCursorQuery;  // keys typed while the terminal was asked for its cursor
    struct sigaction savedActions[SignalCount] {};
    bool signalsTaken = false;
    bool outputTimerRunning = false;
    bool fileRemoved = false;  // a results file was closed after it had been deleted: noted at the end
    bool ending = false;
};

PosixHost realHost;

}  // namespace

Host* installedHost = &realHost;

void install(Host& host) { installedHost = &host; }

void flushInstalledOutput() { installedHost->flushOutput(); }

void openMissingStandardStreams() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // open takes the lowest free descriptor, which is this one.
        ::open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
}

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

int standardErrorColumns() {
    winsize size{};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

namespace {

// The whole of a small file of the system, or nothing when it cannot be read.
std::optional<std::string> systemFileText(const std::string& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) return std::nullopt;
    return text.str();
}

// The texts of /proc/self/cgroup and /proc/self/mountinfo, or nothing.
struct ControlGroupTexts {
    std::string groups;
    std::string mounts;
};

std::optional<ControlGroupTexts> controlGroupTexts() {
    std::optional<std::string> groups = systemFileText("/proc/self/cgroup");
    std::optional<std::string> mounts = systemFileText("/proc/self/mountinfo");
    if (!groups || !mounts) return std::nullopt;
    return ControlGroupTexts{std::move(*groups), std::move(*mounts)};
}

}  // namespace

int processorCount() {
    cpu_set_t allowed;
    int count = 0;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        count = std::max(CPU_COUNT(&allowed), 1);
    } else {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        count = online > 0 ? static_cast<int>(online) : 1;
    }
    // A quota of q processors' time runs at most ceil(q) threads at once.
    const std::optional<ControlGroupTexts> texts = controlGroupTexts();
    if (!texts) return count;
    for (const CpuQuotaFiles& files : cpuQuotaFiles(texts->groups, texts->mounts)) {
        const std::optional<std::string> quota = systemFileText(files.file);
        const std::optional<std::string> period =
            files.periodFile.empty() ? std::optional<std::string>{""} : systemFileText(files.periodFile);
        const std::optional<double> processors = quota && period ? cpuQuotaValue(*quota, *period) : std::nullopt;
        if (processors && *processors < count) count = std::max(static_cast<int>(std::ceil(*processors)), 1);
    }
    return count;
}

std::int64_t usableMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    std::int64_t usable = pages > 0 && pageSize > 0 ? std::int64_t{pages} * pageSize : 0;
    // A limit of the process's address space or data (ulimit -v, -d) bounds what it may allocate.
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) continue;
        const auto bytes =
            static_cast<std::int64_t>(std::min<rlim_t>(limit.rlim_cur, std::numeric_limits<std::int64_t>::max()));
        if (usable == 0 || bytes < usable) usable = bytes;
    }
    const std::optional<ControlGroupTexts> texts = controlGroupTexts();
    if (!texts) return usable;
    for (const std::string& path : memoryLimitFiles(texts->groups, texts->mounts)) {
        const std::optional<std::string> text = systemFileText(path);
        const std::optional<std::int64_t> limit = text ? memoryLimitValue(*text) : std::nullopt;
        if (limit && (usable == 0 || *limit < usable)) usable = *limit;
    }
    return usable;
}

void fitAllocatorToAddressLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) mallopt(M_ARENA_MAX, 2);
}

void setFloatingPointEnvironment() {
    std::fesetround(FE_TONEAREST);
    fpu_control_t control;
    _FPU_GETCW(control);
    control = static_cast<fpu_control_t>((control & ~_FPU_EXTENDED) | _FPU_EXTENDED);
    control = static_cast<fpu_control_t>((control & ~(_FPU_RC_DOWN | _FPU_RC_UP)) | _FPU_RC_NEAREST);
    _FPU_SETCW(control);
}

}  // namespace pagebin::host
