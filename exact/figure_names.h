// The figures pagebin-exact gives of a design, in the order of its tables and rows: each with its
// name in CSV, JSON and --plot-figures, and its label in text and pictures.
#pragma once

#include <array>
#include <string_view>

namespace pagebin::exact {

struct FigureName {
    std::string_view name;
    std::string_view label;
};

inline constexpr std::array<FigureName, 12> Figures{{
    {"pfa", "PFA"},
    {"ced", "CED"},
    {"censored", "censored"},
    {"delay_sd", "SD of delay"},
    {"delay_q50", "delay 50%"},
    {"delay_q90", "delay 90%"},
    {"delay_q95", "delay 95%"},
    {"delay_q99", "delay 99%"},
    {"arl0", "ARL0"},
    {"sdrl0", "SDRL0"},
    {"arl1", "ARL1"},
    {"sdrl1", "SDRL1"},
}};

}  // namespace pagebin::exact
