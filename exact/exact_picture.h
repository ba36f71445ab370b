// The picture pagebin-exact draws with --plot: for a sweep over one design value, each chosen
// figure against that value (the CED against P1 is the chart's operating characteristic); for a
// single design, its P(T = t). Text out, as SVG; nothing here writes a file.
#pragma once

#include <string>
#include <vector>

#include "exact/design_outcome.h"
#include "exact/exact_command.h"

namespace pagebin::exact {

// Empty when the drawing library fails.
std::string pictureOf(const ExactOptions& options, const std::vector<DesignOutcome>& outcomes);

// Its title: the design values that every design of the picture shares, "P0 0.1, N 20, ...".
std::string pictureTitle(const ExactOptions& options, const std::vector<DesignOutcome>& outcomes);

}  // namespace pagebin::exact
