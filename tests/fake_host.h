// A host double for unit tests: a fixed clock, captured output, scripted input and an in-memory
// results file with injectable failures.
#pragma once

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "errors/interrupt.h"
#include "host/host.h"

namespace pagebin::testing {

// Thrown by endProcess so that a test can see that the program would have ended.
struct ProcessEnded {
    int exitCode;
};

class FakeHost : public host::Host {
public:
    // Clock.
    host::TimeOfDay timeOfDay{};
    std::int64_t milliseconds = 0;

    // Streams.
    bool inputIsTerminal = false;
    bool outputIsTerminal = false;
    std::string standardOutput;  // everything written to standard output
    std::string controllingTerminal;
    std::string standardError;
    std::string standardInput;  // bytes still to read
    std::size_t inputPosition = 0;

    // Terminal.
    host::TerminalFacts facts{};
    bool rawMode = false;
    std::deque<std::string> keyBursts;  // each wait returns the next burst; empty: Closed
    int discardCount = 0;

    // Files.
    std::string home = "/home/tester";
    std::string openedPath;
    std::string fileContent;  // what the file holds
    bool fileOpen = false;
    std::vector<std::size_t> writeSizes;
    int cutCount = 0;
    host::FileOutcome openFailure;
    host::FileOutcome writeFailure;
    int writesBeforeFailure = 0;  // failing writes start after this many good ones
    host::FileOutcome closeFailure;

    int flushCount = 0;
    bool timerStarted = false;
    bool signalsTaken = false;
    bool terminalTaken = false;
    bool endingStarted = false;
    bool everythingGivenBack = false;

    host::TimeOfDay localTimeOfDay() override { return timeOfDay; }
    std::int64_t monotonicMilliseconds() override { return milliseconds; }
    bool standardInputIsTerminal() override { return inputIsTerminal; }
    bool standardOutputIsTerminal() override { return outputIsTerminal; }
    void writeStandardOutput(std::string_view bytes) override { standardOutput.append(bytes); }
    void flushOutput() override { ++flushCount; }
    void startOutputTimer() override { timerStarted = true; }
    int readStandardInputByte() override {
        if (inputPosition >= standardInput.size()) return -1;
        return static_cast<unsigned char>(standardInput[inputPosition++]);
    }
    void writeStandardError(std::string_view bytes) override { standardError.append(bytes); }
    void writeControllingTerminal(std::string_view bytes) override { controllingTerminal.append(bytes); }
    host::TerminalFacts readTerminalFacts() override { return facts; }
    void enterRawMode() override { rawMode = true; }
    void leaveRawMode() override { rawMode = false; }
    host::WaitResult waitForTerminalBytes(std::string& into, int) override {
        if (keyBursts.empty()) return host::WaitResult::Closed;
        into += keyBursts.front();
        keyBursts.pop_front();
        return host::WaitResult::Bytes;
    }
    void discardTypedKeys() override { ++discardCount; }
    std::string homeDirectory() override { return home; }
    host::FileOutcome openForWriting(const std::string& path, host::FileHandle& handle) override {
        openedPath = path;
        if (openFailure) return openFailure;
        fileOpen = true;
        handle.descriptor = 3;
        handle.isRegularFile = true;
        return std::nullopt;
    }
    host::FileOutcome writeFromStart(host::FileHandle handle, const char* bytes, std::size_t count) override {
        ++cutCount;
        fileContent.clear();
        return count == 0 ? std::nullopt : writeBlock(handle, bytes, count);
    }
    host::FileOutcome writeBlock(host::FileHandle, const char* bytes, std::size_t count) override {
        if (writeFailure && static_cast<int>(writeSizes.size()) >= writesBeforeFailure) return writeFailure;
        writeSizes.push_back(count);
        fileContent.append(bytes, count);
        return std::nullopt;
    }
    host::FileOutcome closeFile(host::FileHandle) override {
        fileOpen = false;
        return closeFailure;
    }
    void takeOverSignals() override { signalsTaken = true; }
    void takeOverTerminal() override { terminalTaken = true; }
    void startEnding() override { endingStarted = true; }
    void giveBackEverything() override { everythingGivenBack = true; }
    [[noreturn]] void endProcess(int exitCode) override { throw ProcessEnded{exitCode}; }
};

// Installs a fresh FakeHost for the lifetime of a test.
class ScopedFakeHost {
public:
    // The fake also stands in for the output timer: an OutputFlushDue request flushes it.
    ScopedFakeHost() : previous(host::current()) {
        host::install(fake);
        setOutputFlush(host::flushInstalledOutput);
    }
    ~ScopedFakeHost() { host::install(previous); }
    ScopedFakeHost(const ScopedFakeHost&) = delete;
    ScopedFakeHost& operator=(const ScopedFakeHost&) = delete;
    FakeHost fake;

private:
    host::Host& previous;
};

}  // namespace pagebin::testing
