/*
 * Prepares the process, runs the study and maps the way it stops to one of three endings.
 * Floating-point mode, signals and console are set up in that order before runStudy. These steps
 * stand outside the try block, so the handlers see only what runStudy throws.
 */
#include <fpu_control.h>
#include <cfenv>

#include "host/host.h"
#include "lifecycle/ending.h"
#include "lifecycle/lifecycle.h"
#include "sim/study.h"
#include "textio/answer_input.h"
#include "textio/console.h"

namespace pagebin {

namespace {

// Round to nearest; x87 intermediates with the full 64-bit significand.
void setFloatingPointEnvironment() {
    // parseNumericField relies on this mode when nearbyint rounds an answer for an integer target.
    std::fesetround(FE_TONEAREST);
    fpu_control_t control;
    _FPU_GETCW(control);
    control = static_cast<fpu_control_t>((control & ~_FPU_EXTENDED) | _FPU_EXTENDED);
    // Nearest is encoded as zero bits, so the old rounding bits must be cleared first.
    control = static_cast<fpu_control_t>((control & ~(_FPU_RC_DOWN | _FPU_RC_UP)) | _FPU_RC_NEAREST);
    _FPU_SETCW(control);
}

void startConsoleForHost(host::Host& os) {
    const bool inputIsRedirected = !os.standardInputIsTerminal();
    const bool outputIsRedirected = !os.standardOutputIsTerminal();
    setInputRedirected(inputIsRedirected);
    ConsoleSetup setup;
    setup.outputRedirected = outputIsRedirected;
    // One redirected side still leaves a screen; with both redirected, size and start position
    // keep their defaults.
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

void programEntry() {
    setFloatingPointEnvironment();
    host::Host& os = host::current();
    os.takeOverSignals();
    startConsoleForHost(os);
    try {
        runStudy();
    } catch (const FatalCondition& condition) {
        endAfterFatal(condition);
    } catch (const BreakCondition& condition) {
        endAfterBreak(condition);
    }
    endProgram();
}

}  // namespace pagebin
