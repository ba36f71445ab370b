// The places that can raise a fatal error, each with the number that the report shows as the
// second half of its address. The numbers are fixed: a report means the same place in every build.
#pragma once

#include <cstdint>

namespace pagebin {

// First half of every reported address: the program's code block.
inline constexpr std::uint16_t CodeBlockBase = 0x1A2F;

enum class FaultSite : std::uint16_t {
    TrialCounter = 0x0114,      // the trial counter stepping past 2147483647
    UpperSum = 0x0132,          // S+ overflowing the double range
    LowerSum = 0x0147,          // S- overflowing the double range
    DelaySubtraction = 0x0203,  // stopTime - tau
    RunCounter = 0x0219,        // the run counter stepping past 2147483647
    PfaDivision = 0x0236,       // falseAlarms / runs
    CedDivision = 0x024B,       // delaySum / (runs - falseAlarms)
    OpenResults = 0x0262,       // opening the results file
    WriteResults = 0x0277,      // writing a block of the results file
    CloseResults = 0x028C,      // writing the rest and closing the results file
    ReadAnswer = 0x0301,        // standard input ending while an answer is read
    Memory = 0x0316,            // the program's own working memory (answers, texts) running out
};

}  // namespace pagebin
