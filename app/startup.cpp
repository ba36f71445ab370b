/*
 * Sets up signals, terminal and console, runs the study and sends each way out of it to the ending
 * that fits. The endings do not return, so endProgram is reached only when runStudy comes back
 * normally. An exception outside the three caught kinds goes to giveBackAndAbort, the terminate
 * handler.
 */
#include <cstdlib>
#include <exception>
#include <new>

#include "app/ending.h"
#include "app/program.h"
#include "host/host.h"
#include "textio/answer_input.h"
#include "textio/console.h"

namespace pagebin {

namespace {

void startConsoleForHost(host::Host& os) {
    const bool inputIsRedirected = !os.standardInputIsTerminal();
    const bool outputIsRedirected = !os.standardOutputIsTerminal();
    setInputRedirected(inputIsRedirected);
    ConsoleSetup setup;
    setup.outputRedirected = outputIsRedirected;
    // One terminal stream is enough for a screen; with both redirected, size and cursor position
    // keep ConsoleSetup's defaults.
    setup.screenPresent = !(inputIsRedirected && outputIsRedirected);
    setup.screenIsStandardOutput = !outputIsRedirected;
    if (setup.screenPresent) {
        const host::TerminalFacts facts = os.readTerminalFacts();
        setup.width = facts.width;
        setup.height = facts.height;
        setup.startRow = facts.cursorRow;
        setup.startColumn = facts.cursorColumn;
        setup.plainTerminal = !facts.cursorAddressing;
    }
    startConsole(setup);
}

// An exception that nothing catches still gives the terminal back before the process dies.
[[noreturn]] void giveBackAndAbort() {
    host::current().startEnding();
    screenRestoreCursor();
    host::current().giveBackEverything();
    std::abort();
}

}  // namespace

void programEntry(RunEngine engine) {
    host::Host& os = host::current();
    os.takeOverSignals();
    host::openMissingStandardStreams();
    host::setFloatingPointEnvironment();
    // Installed before the terminal is taken over, so that an uncaught exception from there on
    // still gives it back.
    std::set_terminate(giveBackAndAbort);
    os.takeOverTerminal();
    startConsoleForHost(os);
    try {
        runStudy(engine);
    } catch (const FatalCondition& condition) {
        endAfterFatal(condition);
    } catch (const BreakCondition& condition) {
        endAfterBreak(condition);
    } catch (const std::bad_alloc&) {
        endAfterFatal(FatalCondition{ErrorNumber::OutOfMemory, FaultSite::Memory});
    }
    endProgram();
}

}  // namespace pagebin
