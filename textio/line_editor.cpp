#include "textio/line_editor.h"

#include "host/host.h"
#include "lifecycle/fatal.h"
#include "textio/answer_input.h"
#include "textio/console.h"

namespace pagebin {

namespace {

// Applies one key byte; returns true at Enter.
bool applyByte(std::string& text, unsigned char byte) {
    if (byte == '\r') return true;
    if (byte == 8 || byte == 127) {
        if (!text.empty()) {
            text.pop_back();
            screenStepLeft();
            screenPutChar(' ');
            screenStepLeft();
        }
    } else if (byte == 3) {
        userBreak();
    } else if (byte >= 32 && byte < 127 && text.size() < MaxAnswerLength) {
        text.push_back(static_cast<char>(byte));
        screenPutChar(static_cast<char>(byte));
    }
    return false;
}

struct RawModeScope {
    RawModeScope() { host::current().enterRawMode(); }
    ~RawModeScope() { host::current().leaveRawMode(); }
    RawModeScope(const RawModeScope&) = delete;
    RawModeScope& operator=(const RawModeScope&) = delete;
};

}  // namespace

std::string editAnswerLine() {
    std::string text;
    host::Host& os = host::current();
    if (inputRedirected()) {
        for (;;) {
            const int byte = os.readStandardInputByte();
            if (byte == -2) {
                statementCheck();
                continue;
            }
            if (byte < 0) raiseFatal(ErrorNumber::InputPastEndOfFile, FaultSite::ReadAnswer);
            if (applyByte(text, static_cast<unsigned char>(byte))) return text;
        }
    }
    RawModeScope raw;
    for (;;) {
        statementCheck();
        std::string bytes;
        const host::WaitResult result = os.waitForTerminalBytes(bytes, -1);
        if (result == host::WaitResult::Closed) raiseFatal(ErrorNumber::InputPastEndOfFile, FaultSite::ReadAnswer);
        for (char byte : bytes) {
            if (applyByte(text, static_cast<unsigned char>(byte))) return text;
        }
    }
}

}  // namespace pagebin
