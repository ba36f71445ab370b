/*
 * Asks for one answer until it converts. Each round puts the prompt out as console text, takes a
 * line from editAnswerLine, ends that line on every sink that shows it, and hands it to
 * convertAnswerLine; a refused line leads to messages and another round.
 */
#include "textio/answer_input.h"

#include <string>

#include "errors/error_number.h"
#include "textio/console.h"
#include "textio/line_editor.h"

namespace pagebin {

namespace {

bool standardInputRedirected = false;

}  // namespace

void setInputRedirected(bool redirected) { standardInputRedirected = redirected; }
bool inputRedirected() { return standardInputRedirected; }

std::vector<AnswerValue> readAnswer(const std::vector<TargetKind>& request) {
    for (;;) {
        consolePutText(AnswerPrompt);
        const std::string line = editAnswerLine();
        // The editor echoes to the screen alone, so a redirected output gets its own copy of the
        // answer, after the prompt already put there.
        if (outputRedirected()) consolePutText(line);
        if (lineEchoedByTerminal()) {
            if (outputRedirected()) consoleLineEnd();
            screenLineEndedByTerminal();
        } else {
            consoleLineEnd();
            if (outputRedirected() && !inputRedirected()) screenLineEnd();
        }

        ConversionResult result = convertAnswerLine(line, request);
        if (result.status == ConversionStatus::Accepted) return std::move(result.values);
        // The answer's line has already ended, so this leaves an empty line before the messages.
        consoleLineEnd();
        if (result.status == ConversionStatus::Overflow || result.status == ConversionStatus::TypeMismatch) {
            consolePutText(errorText(result.status == ConversionStatus::Overflow ? ErrorNumber::Overflow
                                                                                 : ErrorNumber::TypeMismatch));
            consoleLineEnd();
        }
        consolePutText("Redo from start");
        consoleLineEnd();
    }
}

}  // namespace pagebin
