#include "exact/stopping_time.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <unordered_map>

#include "exact/success_distribution.h"
#include "sim/cusum_step.h"

namespace pagebin::exact {

namespace {

// Pairs found between two progress reports while exploring.
constexpr std::size_t ExploreReportInterval = 4096;

// The outcomes that either phase can produce, x = low .. low + width - 1.
struct OutcomeRange {
    std::int32_t low = 0;
    std::int32_t width = 0;
};

// One phase's probabilities over the shared outcome range, with the sums of its two ends: the
// alarm mass of a pair whose outcomes without alarm are [a, e) is below[a] + fromOnward[e].
struct PhaseTable {
    std::vector<double> probability;  // [i] = P(x = low + i)
    std::vector<double> below;        // [i] = probability[0] + ... + probability[i - 1]
    std::vector<double> fromOnward;   // [i] = probability[i] + ... + probability[width - 1]
};

PhaseTable phaseTable(const SuccessDistribution& distribution, const OutcomeRange& range) {
    const auto width = static_cast<std::size_t>(range.width);
    PhaseTable table{std::vector<double>(width, 0.0), std::vector<double>(width + 1, 0.0),
                     std::vector<double>(width + 1, 0.0)};
    for (std::size_t j = 0; j < distribution.probabilities.size(); ++j) {
        const std::int64_t i = std::int64_t{distribution.first} + static_cast<std::int64_t>(j) - range.low;
        if (i >= 0 && i < range.width) table.probability[static_cast<std::size_t>(i)] = distribution.probabilities[j];
    }
    // Each end summed from its far side, so that a small tail keeps its relative precision.
    for (std::size_t i = 0; i < width; ++i) table.below[i + 1] = table.below[i] + table.probability[i];
    for (std::size_t i = width; i > 0; --i) table.fromOnward[i - 1] = table.fromOnward[i] + table.probability[i - 1];
    return table;
}

// A pair of sums, identified by the bit patterns of its two doubles.
struct PairKey {
    std::uint64_t plus;
    std::uint64_t minus;
    bool operator==(const PairKey&) const = default;
};

struct PairKeyHash {
    std::size_t operator()(const PairKey& key) const {
        const std::uint64_t mixed = (key.plus ^ (key.minus * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
        return static_cast<std::size_t>(mixed ^ (mixed >> 31));
    }
};

// The chain without its values. Pair s leaves its outcomes [first[s], end[s]) (offsets into the
// outcome range) without an alarm and alarms on all others. Both sums are non-decreasing in the
// outcome, as every rounding is monotone, and S+ alarms above its limit, S- below its own, so the
// outcomes without an alarm always form one such interval. Pairs that are a source before the
// last observation have the successor of each of those outcomes at successors[rowStart[s] ...].
struct Chain {
    std::vector<std::int32_t> first;
    std::vector<std::int32_t> end;
    std::vector<std::size_t> rowStart;
    std::vector<std::int32_t> successors;
    std::vector<std::size_t> reachedBy;  // [L]: the number of pairs first reached after observation L or earlier
    std::int64_t pairsFound = 0;
};

// The pairs that can hold mass after observation t: they are numbered level by level.
std::size_t pairsReachedBy(const Chain& chain, std::int32_t t) {
    return chain.reachedBy[std::min(static_cast<std::size_t>(t), chain.reachedBy.size() - 1)];
}

void report(const ProgressReport& progress, const ChainProgress& where) {
    if (progress) progress(where);
}

// Breadth first from (0, 0): level L holds the pairs first reached after observation L. A pair
// of level L is a source from observation L + 1 on; only at the last observation are its
// successors not needed, so the pairs of level MaxRunLength - 1 are not expanded.
ChainStatus explore(const SimulationParameters& p, const OutcomeRange& range, const ChainLimits& limits,
                    const ProgressReport& progress, Chain& chain) {
    std::vector<double> plusValues{0.0};
    std::vector<double> minusValues{0.0};
    std::unordered_map<PairKey, std::int32_t, PairKeyHash> index;
    index.emplace(PairKey{std::bit_cast<std::uint64_t>(0.0), std::bit_cast<std::uint64_t>(0.0)}, 0);
    const auto maxTransitions = static_cast<std::size_t>(limits.maxTransitions);
    const auto maxPairs = static_cast<std::size_t>(limits.maxStatePairs);
    std::size_t levelBegin = 0;
    std::size_t levelEnd = 1;
    for (std::int32_t level = 0; levelBegin < levelEnd; ++level) {
        const bool storeSuccessors = level < MaxRunLength - 1;
        for (std::size_t s = levelBegin; s < levelEnd; ++s) {
            const double plus = plusValues[s];
            const double minus = minusValues[s];
            chain.rowStart.push_back(chain.successors.size());
            std::int32_t first = -1;
            std::int32_t end = -1;
            for (std::int32_t i = 0; i < range.width; ++i) {
                const double successes = static_cast<double>(range.low + i);
                double nextPlus = cusumStep(successes, p.kPlus, plus, true);
                if (nextPlus < 0.0) nextPlus = 0.0;
                double nextMinus = cusumStep(successes, p.kMinus, minus, false);
                if (nextMinus > 0.0) nextMinus = 0.0;
                if (nextPlus > p.hPlus || nextMinus < p.hMinus) continue;
                if (first < 0) first = i;
                end = i + 1;
                if (!storeSuccessors) continue;
                const PairKey key{std::bit_cast<std::uint64_t>(nextPlus), std::bit_cast<std::uint64_t>(nextMinus)};
                const auto [where, inserted] = index.try_emplace(key, static_cast<std::int32_t>(plusValues.size()));
                if (inserted) {
                    plusValues.push_back(nextPlus);
                    minusValues.push_back(nextMinus);
                    if (plusValues.size() > maxPairs) {
                        chain.pairsFound = static_cast<std::int64_t>(plusValues.size());
                        return ChainStatus::TooManyStatePairs;
                    }
                }
                chain.successors.push_back(where->second);
                if (chain.successors.size() > maxTransitions) {
                    chain.pairsFound = static_cast<std::int64_t>(plusValues.size());
                    return ChainStatus::TooManyTransitions;
                }
            }
            if (first < 0) first = end = 0;
            chain.first.push_back(first);
            chain.end.push_back(end);
            if (s % ExploreReportInterval == 0) {
                report(progress, {ChainStage::Exploring, static_cast<std::int64_t>(plusValues.size()), 0});
            }
        }
        chain.reachedBy.push_back(levelEnd);
        levelBegin = levelEnd;
        levelEnd = plusValues.size();
    }
    chain.pairsFound = static_cast<std::int64_t>(plusValues.size());
    return ChainStatus::Computed;
}

// Carries the state distribution from (0, 0) through the observations; the mass that alarms at
// observation t is P(T = t), and the mass still without an alarm after the last observation is
// the censored share, also stopped there.
void propagate(const Chain& chain, std::int32_t tau, const PhaseTable& before, const PhaseTable& after,
               const ProgressReport& progress, StoppingTimeDistribution& result) {
    const std::size_t pairs = chain.first.size();
    std::vector<double> mass(pairs, 0.0);
    std::vector<double> next(pairs, 0.0);
    mass[0] = 1.0;
    result.stopProbability.assign(MaxRunLength, 0.0);
    std::size_t sources = 1;  // the pairs that can hold mass before observation t
    for (std::int32_t t = 1; t < MaxRunLength; ++t) {
        report(progress, {ChainStage::Propagating, result.statePairs, t});
        const PhaseTable& phase = t <= tau ? before : after;
        double alarm = 0.0;
        for (std::size_t s = 0; s < sources; ++s) {
            const double m = mass[s];
            if (m == 0.0) continue;
            const std::int32_t a = chain.first[s];
            const std::int32_t e = chain.end[s];
            alarm += m * (phase.below[static_cast<std::size_t>(a)] + phase.fromOnward[static_cast<std::size_t>(e)]);
            const std::int32_t* row = chain.successors.data() + chain.rowStart[s];
            const double* probability = phase.probability.data() + a;
            for (std::int32_t k = 0; k < e - a; ++k) next[static_cast<std::size_t>(row[k])] += m * probability[k];
        }
        result.stopProbability[static_cast<std::size_t>(t - 1)] = alarm;
        mass.swap(next);
        std::fill(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(sources), 0.0);
        sources = pairsReachedBy(chain, t);
        const auto held = mass.begin() + static_cast<std::ptrdiff_t>(sources);
        if (std::all_of(mass.begin(), held, [](double m) { return m == 0.0; })) return;
    }
    report(progress, {ChainStage::Propagating, result.statePairs, MaxRunLength});
    const PhaseTable& phase = MaxRunLength <= tau ? before : after;
    double alarm = 0.0;
    double censored = 0.0;
    for (std::size_t s = 0; s < sources; ++s) {
        const double m = mass[s];
        if (m == 0.0) continue;
        const auto a = static_cast<std::size_t>(chain.first[s]);
        const auto e = static_cast<std::size_t>(chain.end[s]);
        alarm += m * (phase.below[a] + phase.fromOnward[e]);
        double withoutAlarm = 0.0;
        for (std::size_t i = a; i < e; ++i) withoutAlarm += phase.probability[i];
        censored += m * withoutAlarm;
    }
    result.stopProbability.back() = alarm + censored;
    result.censored = censored;
}

}  // namespace

StoppingTimeDistribution exactStoppingTime(const SimulationParameters& parameters, const ChainLimits& limits,
                                           const ProgressReport& progress) {
    StoppingTimeDistribution result;
    result.thresholdBefore = successThreshold(parameters.thetaBefore);
    result.thresholdAfter = successThreshold(parameters.thetaAfter);
    const SuccessDistribution before = binomialDistribution(parameters.trials, result.thresholdBefore);
    const SuccessDistribution after = binomialDistribution(parameters.trials, result.thresholdAfter);

    // Observations 1 .. tau are drawn before the change, tau + 1 .. MaxRunLength after it.
    std::vector<const SuccessDistribution*> used;
    if (parameters.tau >= 1) used.push_back(&before);
    if (parameters.tau < MaxRunLength) used.push_back(&after);
    std::int64_t low = used.front()->first;
    std::int64_t high = low;
    for (const SuccessDistribution* d : used) {
        low = std::min<std::int64_t>(low, d->first);
        high = std::max(high, std::int64_t{d->first} + static_cast<std::int64_t>(d->probabilities.size()));
    }
    const OutcomeRange range{static_cast<std::int32_t>(low), static_cast<std::int32_t>(high - low)};

    Chain chain;
    result.status = explore(parameters, range, limits, progress, chain);
    result.statePairs = chain.pairsFound;
    result.transitions = static_cast<std::int64_t>(chain.successors.size());
    if (result.status != ChainStatus::Computed) return result;
    propagate(chain, parameters.tau, phaseTable(before, range), phaseTable(after, range), progress, result);
    return result;
}

OperatingCharacteristics operatingCharacteristics(const StoppingTimeDistribution& distribution, std::int32_t tau) {
    OperatingCharacteristics result;
    double atOrAfter = 0.0;
    double delaySum = 0.0;
    for (std::int32_t t = 1; t <= MaxRunLength; ++t) {
        const double probability = distribution.stopProbability[static_cast<std::size_t>(t - 1)];
        if (t < tau) {
            result.pfa += probability;
        } else {
            atOrAfter += probability;
            delaySum += static_cast<double>(std::int64_t{t} - tau) * probability;
        }
    }
    result.cedDefined = atOrAfter > 0.0;
    if (result.cedDefined) result.ced = delaySum / atOrAfter;
    result.censored = distribution.censored;
    return result;
}

}  // namespace pagebin::exact
