// The line editor of an answer: the text after the prompt, edited with the keys of the terminal
// or taken byte by byte from a redirected standard input, echoed on the screen.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pagebin {

inline constexpr std::size_t MaxAnswerLength = 255;
// What stands before every answer.
inline constexpr std::string_view AnswerPrompt = "? ";

// Edits one line until Enter and returns its text.
std::string editAnswerLine();

// Whether the line just read was typed at a terminal without cursor addressing, which edited
// and echoed it itself, the line end included.
bool lineEchoedByTerminal();

}  // namespace pagebin
