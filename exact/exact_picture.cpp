/*
 * Draws outcomes that are already computed as one SVG string and computes no figure of its own.
 * The design option holding more than one value decides the kind of picture: with none, the first
 * outcome's P(T = t) is charted, otherwise each chosen figure becomes a line against the swept
 * value. Title and axes come from the same options, so that what varies is on an axis and what
 * stays fixed is in the title. The outcomes must not be empty, since the title reads the first
 * one.
 */
#include "exact/exact_picture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "exact/exact_report.h"
#include "plot/svg_chart.h"

namespace pagebin::exact {

namespace {

// The design values that the picture does not show, as "P0 0.1, N 20, ...".
std::string fixedValuesText(const ExactOptions& options, const Design& design, std::size_t swept) {
    const std::array<double, DesignOptionCount> values = designValues(design);
    constexpr std::array<const char*, DesignOptionCount> Symbols{"P0", "P1", "N", "K+", "h+", "K-", "h-", "tau"};
    std::string text;
    for (std::size_t which = 0; which < DesignOptionCount; ++which) {
        // A sweep's solved limits change from design to design, as K by its rule may.
        const bool changes =
            options.design[which].likelihoodRatio || (swept < DesignOptionCount && isSolved(options, which));
        if (which == swept || changes) continue;
        text += (text.empty() ? "" : ", ") + std::string(Symbols[which]) + " " + roundTripText(values[which]);
    }
    return text;
}

// Gives the first option with several values, or DesignOptionCount when there is none; callers
// test for that count before using it as an index.
std::size_t sweptOption(const ExactOptions& options) {
    for (std::size_t which = 0; which < DesignOptionCount; ++which) {
        if (options.design[which].values.size() > 1) return which;
    }
    return DesignOptionCount;
}

}  // namespace

std::string pictureTitle(const ExactOptions& options, const std::vector<DesignOutcome>& outcomes) {
    const std::size_t swept = sweptOption(options);
    const std::string fixed = fixedValuesText(options, outcomes.front().design, swept);
    return swept == DesignOptionCount ? "P(T = t): " + fixed : fixed;
}

std::string pictureOf(const ExactOptions& options, const std::vector<DesignOutcome>& outcomes) {
    const std::size_t swept = sweptOption(options);
    if (swept == DesignOptionCount) {
        return plot::svgDistributionChart(
            {pictureTitle(options, outcomes), "P(T = t)", outcomes.front().distribution.stopProbability});
    }
    plot::Chart chart;
    chart.xLabel = designOptionName(static_cast<DesignOption>(swept));
    chart.title = pictureTitle(options, outcomes);
    // The line runs along the axis, whatever the order of the listed values.
    const auto sweptValue = [swept](const DesignOutcome& outcome) { return designValues(outcome.design)[swept]; };
    // Sorting pointers leaves the caller's order alone and copies no outcome; equal swept values
    // keep their listed order.
    std::vector<const DesignOutcome*> along(outcomes.size());
    std::transform(outcomes.begin(), outcomes.end(), along.begin(),
                   [](const DesignOutcome& outcome) { return &outcome; });
    std::stable_sort(along.begin(), along.end(),
                     [&](const DesignOutcome* a, const DesignOutcome* b) { return sweptValue(*a) < sweptValue(*b); });
    for (const std::string& name : options.plotFigures) {
        plot::Series& series = chart.series.emplace_back();
        for (const DesignOutcome* row : along) {
            const DesignOutcome& outcome = *row;
            series.x.push_back(sweptValue(outcome));
            // NaN stands for a figure that is undefined or not computed, so that x and y keep
            // equal lengths. A run length known only from below is drawn at its lower end.
            double y = std::numeric_limits<double>::quiet_NaN();
            for (const FigureValue& figure : figuresOf(outcome)) {
                if (figure.name != name) continue;
                series.name = figure.label;
                if (figure.defined && outcome.status == OutcomeStatus::Computed) y = figure.value;
            }
            series.y.push_back(y);
        }
        chart.yLabel += (chart.yLabel.empty() ? "" : ", ") + series.name;
    }
    return plot::svgChart(chart);
}

}  // namespace pagebin::exact
