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
    setup.screenPresent = !(inputIsRedirected && outputIsRedirected);
    setup.screenIsStandardOutput = !outputIsRedirected;
    if (setup.screenPresent) {
        const host::TerminalFacts facts = os.readTerminalFacts();
        setup.width = facts.width;
        setup.height = facts.height;
        setup.startRow = facts.cursorRow;
        setup.startColumn = facts.cursorColumn;
    }
    startConsole(setup);
}

}  // namespace

void programEntry(RunEngine engine) {
    host::setFloatingPointEnvironment();
    host::Host& os = host::current();
    os.takeOverSignals();
    os.takeOverTerminal();
    startConsoleForHost(os);
    try {
        runStudy(engine);
    } catch (const FatalCondition& condition) {
        endAfterFatal(condition);
    } catch (const BreakCondition& condition) {
        endAfterBreak(condition);
    }
    endProgram();
}

}  // namespace pagebin
