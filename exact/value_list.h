// The values of one design option on pagebin-exact's command line: one number, a list
// ("0.05,0.06,0.08") or a range ("0.05:0.2:0.01", its end included), each number in the
// dialogue's syntax. A command whose options hold several values asks for every combination.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "numbers/answer_conversion.h"

namespace pagebin::exact {

// More combinations than this are refused.
inline constexpr std::size_t MostCombinations = 100000;

struct ValueList {
    std::vector<double> values;  // whole numbers for an IntegerTarget
    std::string error;           // empty when read; else why not, naming neither option nor text
};

ValueList readValueList(std::string_view text, TargetKind kind);

}  // namespace pagebin::exact
