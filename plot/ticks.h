// The tick values of a chart's axes and their labels: multiples of 1, 2 or 5 times a power of ten
// on a linear axis, powers of ten on a logarithmic one. An axis runs from its first tick to its
// last, so that every value it was made for lies between them.
#pragma once

#include <string>
#include <vector>

namespace pagebin::plot {

struct Tick {
    double value = 0.0;
    std::string label;  // the value as the axis prints it, e.g. "0.04", "5000", "2.5e7"
};

// At most this many intervals between the first tick and the last.
inline constexpr int MaxTickIntervals = 8;

// Ticks of a linear axis over [low, high] (finite, low <= high): every multiple of the smallest
// step of 1, 2 or 5 times a power of ten that needs at most MaxTickIntervals intervals, from the
// one at or below low to the one at or above high. A single value, or two that differ by less than
// a billionth of their size, gets a tenth of its size on each side (1 on each side of 0). The
// labels give every tick with the decimals of the step ("0.0", "0.5", "1.0"); when the ticks reach
// a million, or all lie within 1e-4 of 0, each is a mantissa and a power of ten ("2.5e7", "5e-5").
std::vector<Tick> niceTicks(double low, double high);

// Ticks of a logarithmic axis over [low, high] (0 < low <= high, finite): the powers of ten every
// 1, 2, 5, 10, 20, 50, ... decades, the fewest decades per step that need at most
// MaxTickIntervals intervals, from the one at or below low to the one at or above high. A single
// power of ten gets a decade on each side. Labels are plain from 0.001 to 1000 and "1e-5",
// "1e4" beyond.
std::vector<Tick> decadeTicks(double low, double high);

}  // namespace pagebin::plot
