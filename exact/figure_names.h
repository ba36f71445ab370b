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

inline constexpr std::array<FigureName, 3> Figures{{
    {"pfa", "PFA"},
    {"ced", "CED"},
    {"censored", "censored"},
}};

}  // namespace pagebin::exact
