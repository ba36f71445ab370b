// The host on Linux: POSIX calls for the clock, the standard streams, the terminal, the results
// file, the signals that stand for the break key, and the floating-point environment.

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <fpu_control.h>

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <string>

#include "errors/interrupt.h"
#include "host/file_errors.h"
#include "host/host.h"
#include "host/terminal_sequences.h"

namespace pagebin::host {

namespace {

// Settings the signal handlers need; plain data so that a handler may read them.
struct TerminalModes {
    bool taken = false;
    termios user{};     // as the user had it
    termios program{};  // between answers: no echo, signals on
    termios raw{};      // while an answer is edited
    const termios* inForce = nullptr;
};

TerminalModes terminalModes;

void requestBreak(int) { pendingInterrupt.fetch_or(BreakRequested); }
void requestEnding(int) { pendingInterrupt.fetch_or(EndingRequested); }
void requestFlush(int) { pendingInterrupt.fetch_or(OutputFlushDue); }

void stopForJobControl(int) {
    const int savedErrno = errno;
    if (terminalModes.taken) tcsetattr(STDIN_FILENO, TCSADRAIN, &terminalModes.user);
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
    if (terminalModes.taken && terminalModes.inForce) tcsetattr(STDIN_FILENO, TCSADRAIN, terminalModes.inForce);
    errno = savedErrno;
}

struct SignalRow {
    int number;
    void (*handler)(int);
    int flags;
};

// SIGINT stands for the break key; it must wake a wait for input, so it does not restart calls.
const SignalRow SignalTable[] = {
    {SIGINT, requestBreak, 0},   {SIGTERM, requestEnding, 0},         {SIGHUP, requestEnding, 0},
    {SIGQUIT, requestEnding, 0}, {SIGALRM, requestFlush, SA_RESTART}, {SIGTSTP, stopForJobControl, SA_RESTART},
    {SIGPIPE, nullptr, 0},
};
constexpr std::size_t SignalCount = sizeof SignalTable / sizeof SignalTable[0];

void writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // a failed console write is ignored
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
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

    std::int64_t monotonicMilliseconds() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
    }

    bool standardInputIsTerminal() override { return isatty(STDIN_FILENO) == 1; }
    bool standardOutputIsTerminal() override { return isatty(STDOUT_FILENO) == 1; }

    void writeStandardOutput(std::string_view bytes) override {
        outputBuffer.append(bytes);
        if (outputBuffer.size() >= FlushSize) flushOutput();
    }

    void writeControllingTerminal(std::string_view bytes) override {
        terminalBuffer.append(bytes);
        if (terminalBuffer.size() >= FlushSize) flushOutput();
    }

    void flushOutput() override {
        writeAll(STDOUT_FILENO, outputBuffer);
        outputBuffer.clear();
        if (!terminalBuffer.empty()) {
            if (controllingTerminal < 0) controllingTerminal = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (controllingTerminal >= 0) writeAll(controllingTerminal, terminalBuffer);
            terminalBuffer.clear();
        }
    }

    void startOutputTimer() override {
        setOutputFlush(flushInstalledOutput);
        itimerval every100ms{};
        every100ms.it_interval.tv_usec = 100'000;
        every100ms.it_value.tv_usec = 100'000;
        setitimer(ITIMER_REAL, &every100ms, nullptr);
    }

    int readStandardInputByte() override {
        if (inputPosition == inputFill) {
            const ssize_t got = ::read(STDIN_FILENO, inputBuffer, sizeof inputBuffer);
            if (got < 0 && errno == EINTR) return -2;
            if (got <= 0) return -1;
            inputPosition = 0;
            inputFill = static_cast<std::size_t>(got);
        }
        return static_cast<unsigned char>(inputBuffer[inputPosition++]);
    }

    void writeStandardError(std::string_view bytes) override {
        flushOutput();
        writeAll(STDERR_FILENO, bytes);
    }

    TerminalFacts readTerminalFacts() override {
        TerminalFacts facts;
        winsize size{};
        const int descriptor = isatty(STDOUT_FILENO) ? STDOUT_FILENO : STDIN_FILENO;
        if (ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
            facts.width = size.ws_col;
            facts.height = size.ws_row > 0 ? size.ws_row : 24;
        }
        if (standardInputIsTerminal() && standardOutputIsTerminal()) askCursorPosition(facts);
        return facts;
    }

    void enterRawMode() override { applyMode(terminalModes.raw); }
    void leaveRawMode() override { applyMode(terminalModes.program); }

    WaitResult waitForTerminalBytes(std::string& into, int timeoutMilliseconds) override {
        flushOutput();
        if (!keysDuringCursorQuery.empty()) {
            into += keysDuringCursorQuery;
            keysDuringCursorQuery.clear();
            return WaitResult::Bytes;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, timeoutMilliseconds);
        if (ready < 0) return errno == EINTR ? WaitResult::Interrupted : WaitResult::Closed;
        if (ready == 0) return WaitResult::TimedOut;
        char bytes[256];
        const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return WaitResult::Interrupted;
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

    FileOutcome openForWriting(const std::string& path, FileHandle& handle) override {
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
        if (descriptor < 0) return fileErrorNumber(FileStep::Open, errno);
        struct stat status {};
        fstat(descriptor, &status);
        // Two programs writing one results file would interleave their runs.
        if (flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(descriptor);
            return fileErrorNumber(FileStep::Open, EWOULDBLOCK);
        }
        handle.descriptor = descriptor;
        handle.isRegularFile = S_ISREG(status.st_mode);
        return std::nullopt;
    }

    FileOutcome cutToEmpty(FileHandle handle) override {
        if (!handle.isRegularFile) return std::nullopt;
        if (ftruncate(handle.descriptor, 0) != 0) return fileErrorNumber(FileStep::Write, errno);
        return std::nullopt;
    }

    FileOutcome writeBlock(FileHandle handle, const char* bytes, std::size_t count) override {
        while (count > 0) {
            const ssize_t written = ::write(handle.descriptor, bytes, count);
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) return fileErrorNumber(FileStep::Write, errno);
            if (written == 0) return fileErrorNumber(FileStep::Write, ENOSPC);
            bytes += written;
            count -= static_cast<std::size_t>(written);
        }
        return std::nullopt;
    }

    FileOutcome closeFile(FileHandle handle) override {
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
            terminalModes.program.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
            // The break key must not make the terminal drop stopping times already written.
            terminalModes.program.c_lflag |= NOFLSH;
            terminalModes.program.c_cc[VMIN] = 1;
            terminalModes.program.c_cc[VTIME] = 0;
            terminalModes.raw = terminalModes.program;
            terminalModes.raw.c_lflag &= ~static_cast<tcflag_t>(ISIG | IEXTEN);
            terminalModes.raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
            terminalModes.taken = true;
            applyMode(terminalModes.program);
        }
    }

    void giveBackEverything() override {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        flushOutput();
        if (terminalModes.taken) {
            tcsetattr(STDIN_FILENO, TCSADRAIN, &terminalModes.user);
            terminalModes.taken = false;
        }
        if (signalsTaken) {
            for (std::size_t i = 0; i < SignalCount; ++i) sigaction(SignalTable[i].number, &savedActions[i], nullptr);
            signalsTaken = false;
        }
    }

    [[noreturn]] void endProcess(int exitCode) override {
        flushOutput();
        std::_Exit(exitCode);
    }

private:
    // Small enough that the buffer stays in the first-level cache beside the engine's data: with
    // 64 KiB, writing the stopping times evicted the lanes and doubled the cost of a short run.
    static constexpr std::size_t FlushSize = 1 << 12;

    void applyMode(const termios& mode) {
        if (!terminalModes.taken) return;
        terminalModes.inForce = &mode;
        tcsetattr(STDIN_FILENO, TCSADRAIN, &mode);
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
        writeAll(STDOUT_FILENO, terminal::AskCursorPosition);
        const std::int64_t deadline = monotonicMilliseconds() + 100;
        std::string received;
        for (;;) {
            const std::size_t answer = received.find(terminal::CursorPositionStart);
            const std::size_t end =
                answer == std::string::npos ? answer : received.find(terminal::CursorPositionEnd, answer);
            if (end != std::string::npos) {
                readCursorPosition(std::string_view(received).substr(answer, end - answer + 1), facts);
                received.erase(answer, end - answer + 1);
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

    // The row and column of a cursor position report, CSI row ; column R; nothing when it is
    // malformed.
    static void readCursorPosition(std::string_view report, TerminalFacts& facts) {
        const char* at = report.data() + terminal::CursorPositionStart.size();
        const char* end = report.data() + report.size();
        int row = 0;
        int column = 0;
        const auto rowRead = std::from_chars(at, end, row);
        if (rowRead.ec != std::errc{} || rowRead.ptr == end || *rowRead.ptr != terminal::CursorPositionSeparator)
            return;
        const auto columnRead = std::from_chars(rowRead.ptr + 1, end, column);
        if (columnRead.ec != std::errc{} || columnRead.ptr != end - 1) return;
        facts.cursorRow = row;
        facts.cursorColumn = column;
    }

    std::string outputBuffer;
    std::string terminalBuffer;
    int controllingTerminal = -1;
    char inputBuffer[1 << 16];
    std::size_t inputPosition = 0;
    std::size_t inputFill = 0;
    std::string keysDuringCursorQuery;  // keys typed while the terminal was asked for its cursor
    struct sigaction savedActions[SignalCount] {};
    bool signalsTaken = false;
};

PosixHost realHost;
Host* installed = &realHost;

}  // namespace

Host& current() { return *installed; }
void install(Host& host) { installed = &host; }

void flushInstalledOutput() { installed->flushOutput(); }

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

int processorCount() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(CPU_COUNT(&allowed), 1);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

std::int64_t physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? std::int64_t{pages} * pageSize : 0;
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
