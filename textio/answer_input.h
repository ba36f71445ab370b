// Reading one answer of the dialogue: the prompt "? ", one edited (or redirected) line, and its
// conversion; a refused line is announced with "Redo from start" and asked for again.
#pragma once

#include <vector>

#include "numbers/answer_conversion.h"

namespace pagebin {

// Whether standard input is redirected (not the terminal); set once at start-up.
void setInputRedirected(bool redirected);
bool inputRedirected();

// Returns one value per target of an accepted line.
std::vector<AnswerValue> readAnswer(const std::vector<TargetKind>& request);

}  // namespace pagebin
