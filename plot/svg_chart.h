// Charts for the design of a scheme, as the text of an SVG file drawn through Cairo: figures
// against a design value, one line per figure, and the distribution of the stopping time of one
// design. Plain data in, text out: nothing here writes a file.
#pragma once

#include <string>
#include <vector>

namespace pagebin::plot {

// One line of a chart: the point (x[i], y[i]) for every i below the shorter length. A point with a
// coordinate that is not finite (or, on a logarithmic axis, a y that is not positive) is left
// out, and the line breaks there.
struct Series {
    std::string name;  // its entry in the legend
    std::vector<double> x, y;
};

struct Chart {
    std::string title, xLabel, yLabel;
    std::vector<Series> series;  // drawn in order, each in a colour of its own (the 6 colours repeat)
    // y on a logarithmic axis of powers of ten, which shows at most 15 decades below the largest
    // value; lower values leave the chart at its bottom.
    bool yLogScale = false;
};

// A line chart with a marker at every point, axes of nice ticks (see ticks.h) that cover every
// point left in, a grid, the labels, the title above and the legend right of the plot. Without
// any point, the axes run from 0 to 1 (from 0.1 to 10 when logarithmic). Empty when Cairo fails:
// out of memory, or a text that is not UTF-8.
std::string svgChart(const Chart& chart);

// P(T = t) of one design: probabilities[t - 1] for t = 1 .. probabilities.size().
struct DistributionChart {
    std::string title;
    std::string name;  // its entry in the legend
    std::vector<double> probabilities;
};

// The distribution as a step line, each P(T = t) held from t - 1/2 to t + 1/2, against a
// logarithmic y axis (as in Chart::yLogScale): the probabilities span many decades. A zero
// probability breaks the line. Empty when Cairo fails, as svgChart.
std::string svgDistributionChart(const DistributionChart& distribution);

// Frees what Cairo and fontconfig keep from one chart to the next (the fonts and their
// configuration), so that a leak checker finds nothing left when the process ends; a later chart
// loads them again. Call it only while no chart is being drawn.
void releaseFontCaches();

}  // namespace pagebin::plot
