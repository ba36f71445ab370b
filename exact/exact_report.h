// What pagebin-exact prints of the designs it computed: the report of one design, the table of a
// sweep, CSV with one header row, and JSON with one object per design. Nothing here reads or
// writes anything.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exact/design_outcome.h"
#include "exact/exact_command.h"
#include "exact/stopping_time.h"

namespace pagebin::exact {

// One figure of a computed design with the bound on its error; undefined figures have no value.
struct FigureValue {
    std::string_view name;   // as in CSV and JSON: "pfa"
    std::string_view label;  // as in text and pictures: "PFA"
    bool defined = false;
    double value = 0.0;
    double bound = 0.0;
};

// In the order of Figures.
std::vector<FigureValue> figuresOf(const DesignOutcome& outcome);

// The output for these options: the report of a single design or the table of a sweep in text,
// or CSV or JSON. Every line ends with "\n".
std::string reportText(const ExactOptions& options, const std::vector<DesignOutcome>& outcomes);

// Why a design was not computed, one line; empty when it was.
std::string failureText(const ExactOptions& options, const DesignOutcome& outcome, const ChainSettings& settings);

// Why a chain that outgrew the settings' --max-memory was not computed, how far it got and what
// to change; one line.
std::string memoryLimitText(const StoppingTimeDistribution& distribution, const ChainSettings& settings);

// Shortest text that reads back as the same double.
std::string roundTripText(double x);

}  // namespace pagebin::exact
