// The pairs (S+, S-) of runs whose observations are all drawn with one success distribution, each
// made when first reached, with its row of successors: the chain that the run lengths
// (run_length.cpp) solve and the false-alarm probability of the limit search (limit_search.cpp)
// steps. The outcomes a pair steps on are those of one row, the outcomes whose probability
// reaches a floor; those outside it, at either end, alarm where the row's end next to them alarms
// (both sums are non-decreasing in the outcome), and otherwise have a fate left open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "exact/cusum_pairs.h"
#include "exact/success_distribution.h"
#include "sim/simulation_parameters.h"

namespace pagebin::exact {

using Wide = long double;

// The outcomes of the row, x = firstOutcome + k for k = 0 .. width - 1, with their probabilities
// and the sums of the two ends in long double.
struct OutcomeRow {
    std::int32_t firstOutcome = 0;
    std::vector<double> probability;  // [k], as binomialDistribution gave it
    std::vector<Wide> below;          // [k] = probability[0] + ... + probability[k - 1]
    std::vector<Wide> fromOnward;     // [k] = probability[k] + ... + probability[width - 1]
    // The probabilities of the outcomes below and above the row, those that underflow in double
    // included at 2^-1073 each (above any probability that rounds to 0).
    Wide outsideLow = 0;
    Wide outsideHigh = 0;
    std::int32_t mode = 0;  // the most likely k: the probabilities fall off on both sides of it

    std::int32_t width() const { return static_cast<std::int32_t>(probability.size()); }
    // probability[i] + ... + probability[j - 1], from above: each end summed from its own side.
    Wide sum(std::int32_t i, std::int32_t j) const;
};

// The row of the outcomes whose probability is at least `floor` (every positive one when it is
// 0), out of `trials` trials drawn with `distribution`.
OutcomeRow outcomeRow(const SuccessDistribution& distribution, std::int32_t trials, double floor);

class PairChain {
public:
    static constexpr std::int32_t None = PairIndex::None;

    // The chain of `design`'s sums (its probabilities and tau are not read) on the outcomes of
    // `row`; an inert side is left out of the state, its sum held at 0. Pair 0 is (0, 0).
    PairChain(const SimulationParameters& design, OutcomeRow row, bool upperInert, bool lowerInert);

    std::int32_t pairs() const { return static_cast<std::int32_t>(plusValues.size()); }
    double plus(std::int32_t s) const { return plusValues[at(s)]; }
    double minus(std::int32_t s) const { return minusValues[at(s)]; }
    const OutcomeRow& row() const { return outcomes; }
    const SimulationParameters& design() const { return parameters; }
    bool upperInert() const { return upperSideInert; }
    bool lowerInert() const { return lowerSideInert; }

    // The row outcomes of pair s without an alarm, [first, end) (one interval: both sums are
    // non-decreasing in the outcome), found on first use.
    struct Span {
        std::int32_t first = 0;
        std::int32_t end = 0;
    };
    Span noAlarm(std::int32_t s) {
        if (!rowMade(s)) expand(s);
        return spans[at(s)];
    }
    bool rowMade(std::int32_t s) const { return rowStart[at(s)] >= 0; }
    // The successor entries of the rows made so far: the outcomes without an alarm of their pairs.
    std::int64_t outcomesMade() const { return static_cast<std::int64_t>(successors.size()); }
    // Whether the outcomes below (above) the row alarm too. Known only when the row's end next to
    // them alarms and some outcome of the row does not.
    static bool lowOutsideAlarms(Span span) { return span.first > 0 && span.first < span.end; }
    bool highOutsideAlarms(Span span) const { return span.end < outcomes.width() && span.first < span.end; }

    // The successor of pair s on row outcome k of its span: made when new if `make` is set,
    // otherwise None when it has not been made yet.
    std::int32_t successor(std::int32_t s, std::int32_t k, bool make) {
        const Span span = noAlarm(s);
        const std::int32_t known = successors[static_cast<std::size_t>(rowStart[at(s)] + (k - span.first))];
        return known != None ? known : resolve(s, k, make);
    }

    // The two sums after row outcome k from pair s, clamped at 0, not compared with the limits.
    void sums(std::int32_t s, std::int32_t k, double& plus, double& minus) const;

    // The most successor entries that lead to one pair: the most additions into a pair's mass
    // in one observation.
    std::int32_t largestInDegree() const { return mostInDegree; }

    std::size_t bytes() const;

private:
    static std::size_t at(std::int32_t s) { return static_cast<std::size_t>(s); }
    std::int32_t addPair(double plus, double minus);
    void expand(std::int32_t s);
    std::int32_t resolve(std::int32_t s, std::int32_t k, bool make);

    const SimulationParameters parameters;
    const OutcomeRow outcomes;
    const bool upperSideInert;
    const bool lowerSideInert;
    std::vector<double> plusValues;
    std::vector<double> minusValues;
    std::vector<Span> spans;
    std::vector<std::int64_t> rowStart;    // -1 until the pair's span is found
    std::vector<std::int32_t> successors;  // of pair s: successors[rowStart[s] + k - first]; None until made
    std::vector<std::int32_t> inDegree;
    std::int32_t mostInDegree = 0;
    PairIndex index;
};

}  // namespace pagebin::exact
