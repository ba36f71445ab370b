#include "exact/pair_chain.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace pagebin::exact {

namespace {

// Above every probability of an outcome that binomialDistribution leaves out: those round to 0
// in double, so they are below 2^-1074 even with their relative error.
constexpr Wide UnderflowedProbability = 0x1p-1073L;

}  // namespace

Wide OutcomeRow::sum(std::int32_t i, std::int32_t j) const {
    if (j <= i) return 0;
    const auto a = static_cast<std::size_t>(i);
    const auto b = static_cast<std::size_t>(j);
    // The difference of two sums from the same side, from the side where they are smaller, so
    // that a small tail keeps its relative precision; the difference's rounding goes on top.
    if (below[b] <= fromOnward[a]) return below[b] - below[a] + below[b] * 0x1p-62L;
    return fromOnward[a] - fromOnward[b] + fromOnward[a] * 0x1p-62L;
}

OutcomeRow outcomeRow(const SuccessDistribution& distribution, std::int32_t trials, double floor) {
    const std::vector<double>& p = distribution.probabilities;
    const auto mode = static_cast<std::size_t>(std::max_element(p.begin(), p.end()) - p.begin());
    // The probabilities fall off on both sides of the mode: the row is the run around it.
    std::size_t low = mode;
    std::size_t high = mode + 1;
    while (low > 0 && p[low - 1] >= floor) --low;
    while (high < p.size() && p[high] >= floor) ++high;
    OutcomeRow row;
    row.firstOutcome = distribution.first + static_cast<std::int32_t>(low);
    row.probability.assign(p.begin() + static_cast<std::ptrdiff_t>(low), p.begin() + static_cast<std::ptrdiff_t>(high));
    row.mode = static_cast<std::int32_t>(mode - low);
    const std::size_t width = row.probability.size();
    row.below.assign(width + 1, 0);
    row.fromOnward.assign(width + 1, 0);
    for (std::size_t k = 0; k < width; ++k) row.below[k + 1] = row.below[k] + row.probability[k];
    for (std::size_t k = width; k > 0; --k) row.fromOnward[k - 1] = row.fromOnward[k] + row.probability[k - 1];
    // Each end summed from its far side, so that a small tail keeps its relative precision.
    const std::int32_t last = distribution.first + static_cast<std::int32_t>(p.size()) - 1;
    const std::int32_t largest = std::max(trials, 0);
    Wide outsideLow = UnderflowedProbability * distribution.first;
    for (std::size_t j = 0; j < low; ++j) outsideLow += p[j];
    Wide outsideHigh = UnderflowedProbability * std::max(0, largest - last);
    for (std::size_t j = p.size(); j > high; --j) outsideHigh += p[j - 1];
    // Each of these few sums rounds at most once per term in long double: a unit of 2^-60 on top.
    row.outsideLow = outsideLow * (1 + 0x1p-60L * static_cast<Wide>(p.size() + 2));
    row.outsideHigh = outsideHigh * (1 + 0x1p-60L * static_cast<Wide>(p.size() + 2));
    return row;
}

PairChain::PairChain(const SimulationParameters& design, OutcomeRow row, bool upperInert, bool lowerInert)
    : parameters(design), outcomes(std::move(row)), upperSideInert(upperInert), lowerSideInert(lowerInert) {
    addPair(0.0, 0.0);
}

std::int32_t PairChain::addPair(double plus, double minus) {
    const auto number = static_cast<std::int32_t>(plusValues.size());
    plusValues.push_back(plus);
    minusValues.push_back(minus);
    spans.push_back({});
    rowStart.push_back(-1);
    inDegree.push_back(0);
    index.add(plusValues, minusValues);
    return number;
}

void PairChain::sums(std::int32_t s, std::int32_t k, double& plus, double& minus) const {
    const double successes = static_cast<double>(outcomes.firstOutcome + k);
    pairSums(parameters, upperSideInert, lowerSideInert, successes, plusValues[at(s)], minusValues[at(s)], plus, minus);
}

void PairChain::expand(std::int32_t s) {
    std::int32_t a = -1;
    std::int32_t e = -1;
    for (std::int32_t k = 0; k < outcomes.width(); ++k) {
        double plus = 0.0;
        double minus = 0.0;
        const double successes = static_cast<double>(outcomes.firstOutcome + k);
        if (!pairSuccessor(parameters, upperSideInert, lowerSideInert, successes, plusValues[at(s)], minusValues[at(s)],
                           plus, minus))
            continue;
        if (a < 0) a = k;
        e = k + 1;
    }
    if (a < 0) a = e = 0;
    spans[at(s)] = {a, e};
    rowStart[at(s)] = static_cast<std::int64_t>(successors.size());
    successors.resize(successors.size() + static_cast<std::size_t>(e - a), None);
}

std::int32_t PairChain::resolve(std::int32_t s, std::int32_t k, bool make) {
    const auto slot = static_cast<std::size_t>(rowStart[at(s)] + (k - spans[at(s)].first));
    double plus = 0.0;
    double minus = 0.0;
    sums(s, k, plus, minus);
    const std::uint64_t plusBits = std::bit_cast<std::uint64_t>(plus);
    const std::uint64_t minusBits = std::bit_cast<std::uint64_t>(minus);
    std::int32_t found = index.find(plusBits, minusBits, plusValues, minusValues);
    if (found == None) {
        if (!make) return None;
        found = addPair(plus, minus);
    }
    successors[slot] = found;
    mostInDegree = std::max(mostInDegree, ++inDegree[at(found)]);
    return found;
}

std::size_t PairChain::bytes() const {
    const std::size_t perPair = 2 * sizeof(double) + sizeof(Span) + sizeof(std::int64_t);
    return plusValues.capacity() * perPair + successors.capacity() * sizeof(std::int32_t) + index.bytes();
}

}  // namespace pagebin::exact
