// The results file: one line per run, the stopping time's integer text and CR LF, collected in
// a 512-byte buffer and written out in whole blocks. Every failure ends the program with its
// numbered error; every ending closes the file, so no line handed over is lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "textio/integer_line.h"

namespace pagebin {

inline constexpr std::size_t ResultsBufferSize = 512;

// Where the program keeps the file it names "c:\vorel\data\pagebin.dat": drive C is the home
// folder.
std::string resultsFilePath();

void openResults();
void writeResultLine(const IntegerLine& line);
void closeResults();
// Closes the results file when it is open; nothing otherwise.
void closeAllFiles();

}  // namespace pagebin
