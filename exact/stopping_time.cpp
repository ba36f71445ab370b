#include "exact/stopping_time.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>

#include "exact/cusum_pairs.h"
#include "exact/success_distribution.h"
#include "exact/worker_pool.h"
#include "sim/cusum_step.h"

namespace pagebin::exact {

namespace {

// The masses of the pairs are doubles. The mass that flows into one pair is added up with its
// rounding errors kept beside it (compensated summation), so that a pair with many sources is
// as accurate as one with a single source. What is left out, and the figures, are summed in long
// double, where the differences of the probability tables' ends lose nothing that matters.
using Mass = double;
using Wide = long double;
constexpr long double MassUnit = 0x1p-53L;  // the relative rounding of one operation on a Mass
constexpr long double WideUnit = 0x1p-64L;  // and on a Wide

// s += v for nonnegative s and v, the rounding error of the addition added to e: with the larger
// term first, (larger - sum) + smaller is that error exactly.
inline void addCompensated(Mass& s, Mass& e, Mass v) {
    const Mass larger = s > v ? s : v;
    const Mass smaller = s > v ? v : s;
    const Mass sum = larger + smaller;
    e += (larger - sum) + smaller;
    s = sum;
}

// A pair's first transitions add their mass plainly, at most this many per observation; the
// others keep the rounding error of their addition (an entry of the successors marked so).
constexpr std::int32_t PlainAdditions = 8;
constexpr std::int32_t CompensatedEntry = std::int32_t{1} << 30;

// The pairs are stepped in blocks of this many, each block's sums kept apart and added in block
// order: the figures do not depend on how the blocks are shared among threads.
constexpr std::size_t BlockPairs = 1024;

// A sum of a block in double, of a product and at most BlockPairs + 3 additions per source: times
// this it bounds the exact sum from above.
constexpr Wide BlockSumAllowance = 1 + (BlockPairs + 8) * MassUnit;

// gamma(n) = n u / (1 - n u), the relative error of n roundings of unit u on nonnegative terms.
long double gamma(long double operations, long double unit) {
    const long double nu = operations * unit;
    return nu < 0.5L ? nu / (1.0L - nu) : std::numeric_limits<long double>::infinity();
}

// The outcomes a pair can step on: x = low + first + k for k = 0 .. width - 1, those whose
// probability reaches the tolerance in some phase the run uses (with tolerance 0, all whose
// probability is positive).
struct RowOutcomes {
    std::int32_t first = 0;  // offset of the first from the low end of the outcome range
    std::int32_t width = 0;
    std::int32_t low = 0;  // the smallest outcome with a positive probability in a used phase
};

// One phase's probabilities over the row outcomes, with the sums of the two ends: a pair whose
// outcomes without an alarm are [a, e) alarms with below[a] + fromOnward[e]. The outcomes
// outside the row, each less likely than the tolerance, alarm too where the row's end next to
// them alarms (the sums are monotone in the outcome); otherwise what they do is left open.
struct PhaseTable {
    std::vector<Mass> probability;  // [k]
    std::vector<Mass> below;        // [k] = probability[0] + ... + probability[k - 1]
    std::vector<Mass> fromOnward;   // [k] = probability[k] + ... + probability[width - 1]
    std::vector<Wide> wideBelow;    // the same in long double, for the ends left out
    std::vector<Wide> wideFromOnward;
    Mass outsideLow = 0;    // below the row
    Mass outsideHigh = 0;   // above it
    std::int32_t mode = 0;  // the most likely k: the probabilities fall off on both sides of it

    // probability[i] + ... + probability[j - 1], each end of the row summed from its own side,
    // with an allowance on top for the rounding of the difference; a bound from above.
    Wide lowEnd(std::int32_t i, std::int32_t j) const {
        return span(wideBelow[at(j)] - wideBelow[at(i)], wideBelow[at(j)]);
    }
    Wide highEnd(std::int32_t i, std::int32_t j) const {
        return span(wideFromOnward[at(i)] - wideFromOnward[at(j)], wideFromOnward[at(i)]);
    }

private:
    static std::size_t at(std::int32_t k) { return static_cast<std::size_t>(k); }
    static Wide span(Wide difference, Wide larger) { return difference + larger * 0x1p-62L; }
};

PhaseTable phaseTable(const SuccessDistribution& distribution, const RowOutcomes& row) {
    const auto width = static_cast<std::size_t>(row.width);
    PhaseTable table{std::vector<Mass>(width, 0), std::vector<Mass>(width + 1, 0), std::vector<Mass>(width + 1, 0),
                     std::vector<Wide>(width + 1, 0), std::vector<Wide>(width + 1, 0)};
    Wide outsideLow = 0;
    std::vector<Mass> outsideHigh;
    for (std::size_t j = 0; j < distribution.probabilities.size(); ++j) {
        const std::int64_t k = std::int64_t{distribution.first} + static_cast<std::int64_t>(j) - row.low - row.first;
        const Mass probability = distribution.probabilities[j];
        if (k < 0) {
            outsideLow += probability;
        } else if (k < row.width) {
            table.probability[static_cast<std::size_t>(k)] = probability;
        } else {
            outsideHigh.push_back(probability);
        }
    }
    // Each end summed from its far side, so that a small tail keeps its relative precision.
    Wide high = 0;
    for (auto p = outsideHigh.rbegin(); p != outsideHigh.rend(); ++p) high += *p;
    table.outsideLow = static_cast<Mass>(outsideLow);
    table.outsideHigh = static_cast<Mass>(high);
    for (std::size_t k = 0; k < width; ++k) table.wideBelow[k + 1] = table.wideBelow[k] + table.probability[k];
    for (std::size_t k = width; k > 0; --k) {
        table.wideFromOnward[k - 1] = table.wideFromOnward[k] + table.probability[k - 1];
    }
    for (std::size_t k = 0; k <= width; ++k) {
        table.below[k] = static_cast<Mass>(table.wideBelow[k]);
        table.fromOnward[k] = static_cast<Mass>(table.wideFromOnward[k]);
    }
    table.mode = static_cast<std::int32_t>(std::max_element(table.probability.begin(), table.probability.end()) -
                                           table.probability.begin());
    return table;
}

// The mass that flows into one pair in one observation, and the rounding error of its additions
// (compensated summation); side by side, so that an addition touches one cache line.
struct Compensated {
    Mass sum = 0;
    Mass error = 0;

    void add(Mass v) { addCompensated(sum, error, v); }
};

// What flows into the pairs in one observation; all zero between two observations.
struct Inflow {
    std::vector<Compensated> pairs;

    void grow(std::size_t count) { pairs.resize(count); }
    std::size_t bytes() const { return pairs.capacity() * sizeof(Compensated); }

    // A transition's mass into the pair of a successor entry.
    void add(std::int32_t entry, Mass v) {
        if (entry & CompensatedEntry) {
            pairs[static_cast<std::size_t>(entry & ~CompensatedEntry)].add(v);
        } else {
            pairs[static_cast<std::size_t>(entry)].sum += v;
        }
    }
};

// A transition's mass on its way to the pair of a successor entry.
struct Transfer {
    std::int32_t entry;
    Mass mass;
};

// The transfers of one chunk of consecutive blocks, by range of their pairs, in the order the
// sources sent them. Added range by range and chunk by chunk, they reach every pair in the same
// order as sent one by one: the sums do not depend on how the work is shared.
struct ChunkTransfers {
    std::vector<std::vector<Transfer>> byRange;

    std::size_t bytes() const {
        std::size_t total = byRange.capacity() * sizeof(std::vector<Transfer>);
        for (const std::vector<Transfer>& range : byRange) total += range.capacity() * sizeof(Transfer);
        return total;
    }
};

// A transition whose successor was not known yet when its mass was stepped.
struct PendingTransition {
    std::int32_t source;
    std::int32_t outcome;  // k of the row
    Mass mass;
};

// The sums of one block for one observation.
struct BlockResult {
    Mass alarm = 0;
    Mass outside = 0;  // the outcomes outside the row, which may alarm at once
    Wide leftOut = 0;  // transitions without an alarm that were left out
    Mass kept = 0;
    std::int64_t sources = 0;
    std::int64_t transitions = 0;
    std::vector<PendingTransition> pending;

    // Empty for the next observation, keeping the storage.
    void clear() {
        alarm = outside = kept = 0;
        leftOut = 0;
        sources = transitions = 0;
        pending.clear();
    }
};

class Chain {
public:
    Chain(const SimulationParameters& p, const RowOutcomes& row, bool upperInert, bool lowerInert,
          std::int64_t transitionsPerGroup)
        : parameters(p),
          row(row),
          upperInert(upperInert),
          lowerInert(lowerInert),
          transitionsPerGroup(transitionsPerGroup) {
        addPair(0.0, 0.0);
    }

    std::size_t pairs() const { return plusValues.size(); }

    std::size_t bytes() const {
        const std::size_t perPair =
            2 * sizeof(double) + sizeof(Mass) + sizeof(std::int64_t) + 2 * sizeof(std::int32_t) + sizeof(std::int32_t);
        std::size_t sums = next.bytes();
        for (const Inflow& group : groupSums) sums += group.bytes();
        for (const ChunkTransfers& chunk : transfers) sums += chunk.bytes();
        return plusValues.capacity() * perPair + successors.capacity() * sizeof(std::int32_t) + index.bytes() + sums;
    }

    // The no-alarm outcomes and the row of successors of every pair made in the last step.
    void expandNewPairs() {
        for (std::size_t s = expanded; s < pairs(); ++s) expand(s);
        expanded = pairs();
    }

    // One observation with these probabilities; the sums of the blocks go to `blocks`. How the
    // work is shared follows from the observation before, never from the threads, so that every
    // thread count adds alike:
    // - An observation that sends many transitions per pair is split into groups of consecutive
    //   blocks, each sending its mass into sums of its own, kept in cache; the groups' sums are
    //   then added in group order.
    // - Otherwise every pair receives its mass in source order. On one thread, or after an
    //   observation too small to share, the sources send it straight into the pairs; else chunks
    //   of blocks are stepped apart, their transfers kept by range of pairs, and the ranges are
    //   then added up apart.
    void stepSources(const PhaseTable& phase, double tolerance, WorkerPool& workers, std::vector<BlockResult>& blocks) {
        const std::size_t count = pairs();
        const std::size_t blockCount = (count + BlockPairs - 1) / BlockPairs;
        blocks.resize(blockCount);
        for (BlockResult& block : blocks) block.clear();
        next.grow(count);
        const std::size_t groups = std::min(groupsFor(count), blockCount);
        const bool shared = workers.threads() > 1 && lastTransitions >= transitionsPerGroup;
        if (groups > 1) {
            stepGroups(phase, tolerance, workers, blocks, groups);
        } else if (!shared) {
            for (std::size_t b = 0; b < blockCount; ++b) {
                stepBlock(phase, tolerance, b, blocks[b], [this](std::int32_t entry, Mass v) { next.add(entry, v); });
            }
        } else {
            stepByTransfers(phase, tolerance, workers, blocks);
        }
        lastTransitions = 0;
        for (const BlockResult& block : blocks) {
            lastTransitions += block.transitions;
            for (const PendingTransition& t : block.pending) {
                const auto target = static_cast<std::size_t>(resolve(t.source, t.outcome));
                if (target >= next.pairs.size()) next.grow(pairs());
                next.pairs[target].add(t.mass);
            }
        }
        next.grow(pairs());
        mass.resize(pairs());
        const std::size_t slices = shared ? std::min<std::size_t>(64, blockCount) : 1;
        workers.run(slices, [&](std::size_t slice) {
            for (std::size_t j = slice * pairs() / slices; j < (slice + 1) * pairs() / slices; ++j) {
                mass[j] = next.pairs[j].sum + next.pairs[j].error;
                next.pairs[j] = Compensated{};
            }
        });
    }

    // At the last observation every run stops: the mass without an alarm there is censored.
    Wide censoredAtLastObservation(const PhaseTable& phase) const {
        Wide censored = 0;
        for (std::size_t s = 0; s < pairs(); ++s) {
            const Wide m = mass[s];
            if (m == 0) continue;
            Wide withoutAlarm = 0;
            for (std::int32_t k = first[s]; k < end[s]; ++k)
                withoutAlarm += phase.probability[static_cast<std::size_t>(k)];
            censored += m * withoutAlarm;
        }
        return censored;
    }

    std::int32_t largestInDegree() const { return maxInDegree; }

private:
    // Groups pay for the adding up of their sums when an observation sends many more
    // transitions than there are pairs; never more than a group per block.
    std::size_t groupsFor(std::size_t count) const {
        constexpr std::size_t MostGroups = 32;
        constexpr std::int64_t TransitionsPerSum = 4;
        const auto byWork = static_cast<std::size_t>(lastTransitions / std::max<std::int64_t>(transitionsPerGroup, 1));
        const auto bySums =
            static_cast<std::size_t>(lastTransitions / (TransitionsPerSum * static_cast<std::int64_t>(count)));
        return std::clamp<std::size_t>(std::min(byWork, bySums), 1, MostGroups);
    }

    void stepGroups(const PhaseTable& phase, double tolerance, WorkerPool& workers, std::vector<BlockResult>& blocks,
                    std::size_t groups) {
        const std::size_t count = pairs();
        const std::size_t blockCount = blocks.size();
        // The sums of the groups are all zero between two observations.
        groupSums.resize(std::max(groupSums.size(), groups - 1));
        for (std::size_t g = 0; g + 1 < groups; ++g) groupSums[g].grow(count);
        workers.run(groups, [&](std::size_t g) {
            Inflow& into = g == 0 ? next : groupSums[g - 1];
            for (std::size_t b = g * blockCount / groups; b < (g + 1) * blockCount / groups; ++b) {
                stepBlock(phase, tolerance, b, blocks[b], [&into](std::int32_t entry, Mass v) { into.add(entry, v); });
            }
        });
        const std::size_t slices = std::min<std::size_t>(64, blockCount);
        workers.run(slices, [&](std::size_t slice) {
            for (std::size_t j = slice * count / slices; j < (slice + 1) * count / slices; ++j) {
                for (std::size_t g = 0; g + 1 < groups; ++g) {
                    Compensated& sums = groupSums[g].pairs[j];
                    next.pairs[j].add(sums.sum);
                    next.pairs[j].error += sums.error;
                    sums = Compensated{};
                }
            }
        });
    }

    void stepByTransfers(const PhaseTable& phase, double tolerance, WorkerPool& workers,
                         std::vector<BlockResult>& blocks) {
        const std::size_t count = pairs();
        const std::size_t blockCount = blocks.size();
        const auto threads = static_cast<std::size_t>(workers.threads());
        const std::size_t perThread = std::max<std::size_t>(count / (4 * threads), 1);
        const int rangeShift = std::clamp(static_cast<int>(std::bit_width(perThread)) - 1, 10, 14);
        const std::size_t ranges = ((count - 1) >> rangeShift) + 1;
        const std::size_t chunks = std::min(blockCount, 4 * threads);
        if (transfers.size() < chunks) transfers.resize(chunks);
        workers.run(chunks, [&](std::size_t c) {
            std::vector<std::vector<Transfer>>& byRange = transfers[c].byRange;
            if (byRange.size() < ranges) byRange.resize(ranges);
            for (std::vector<Transfer>& range : byRange) range.clear();
            for (std::size_t b = c * blockCount / chunks; b < (c + 1) * blockCount / chunks; ++b) {
                stepBlock(phase, tolerance, b, blocks[b], [&byRange, rangeShift](std::int32_t entry, Mass v) {
                    byRange[static_cast<std::size_t>(entry & ~CompensatedEntry) >> rangeShift].push_back({entry, v});
                });
            }
        });
        workers.run(ranges, [&](std::size_t range) {
            for (std::size_t c = 0; c < chunks; ++c) {
                for (const Transfer& transfer : transfers[c].byRange[range]) next.add(transfer.entry, transfer.mass);
            }
        });
    }

    std::int32_t addPair(double plus, double minus) {
        const auto number = static_cast<std::int32_t>(pairs());
        plusValues.push_back(plus);
        minusValues.push_back(minus);
        mass.push_back(number == 0 ? 1 : 0);
        first.push_back(0);
        end.push_back(0);
        rowStart.push_back(0);
        inDegree.push_back(0);
        index.add(number, std::bit_cast<std::uint64_t>(plus), std::bit_cast<std::uint64_t>(minus));
        return number;
    }

    // The sums after outcome k of the row from pair s; false when they alarm.
    bool successorSums(std::size_t s, std::int32_t k, double& plus, double& minus) const {
        const double successes = static_cast<double>(row.low + row.first + k);
        return pairSuccessor(parameters, upperInert, lowerInert, successes, plusValues[s], minusValues[s], plus, minus);
    }

    // Both sums are non-decreasing in the outcome, as every rounding is monotone, and S+ alarms
    // above its limit, S- below its own, so the outcomes without an alarm form one interval.
    void expand(std::size_t s) {
        std::int32_t a = -1;
        std::int32_t e = -1;
        for (std::int32_t k = 0; k < row.width; ++k) {
            double plus = 0.0;
            double minus = 0.0;
            if (!successorSums(s, k, plus, minus)) continue;
            if (a < 0) a = k;
            e = k + 1;
        }
        if (a < 0) a = e = 0;
        first[s] = a;
        end[s] = e;
        rowStart[s] = static_cast<std::int64_t>(successors.size());
        successors.resize(successors.size() + static_cast<std::size_t>(e - a), PairIndex::None);
    }

    // The successor of outcome k from pair s, made when it is new.
    std::int32_t resolve(std::int32_t source, std::int32_t k) {
        const auto s = static_cast<std::size_t>(source);
        std::int32_t& entry = successors[static_cast<std::size_t>(rowStart[s] + (k - first[s]))];
        if (entry != PairIndex::None) return entry & ~CompensatedEntry;
        double plus = 0.0;
        double minus = 0.0;
        successorSums(s, k, plus, minus);
        const std::uint64_t plusBits = std::bit_cast<std::uint64_t>(plus);
        const std::uint64_t minusBits = std::bit_cast<std::uint64_t>(minus);
        std::int32_t found = index.find(plusBits, minusBits, plusValues, minusValues);
        if (found == PairIndex::None) found = addPair(plus, minus);
        // The first few transitions into a pair add plainly, the others with their rounding
        // error kept: a pair's sum is then off by at most PlainAdditions roundings.
        const std::int32_t degree = ++inDegree[static_cast<std::size_t>(found)];
        entry = degree <= PlainAdditions ? found : found | CompensatedEntry;
        maxInDegree = std::max(maxInDegree, degree);
        return found;
    }

    // The sources of block b: each sends its mass on along the outcomes without an alarm, the
    // likeliest first, outward from the mode, until a transition falls below the tolerance;
    // the probabilities only fall off from there, so the rest of that side is left out whole.
    // `send` takes the successor entry and the mass of every transition with a known successor.
    template <typename Send>
    void stepBlock(const PhaseTable& phase, double tolerance, std::size_t b, BlockResult& result, const Send& send) {
        const std::size_t begin = b * BlockPairs;
        const std::size_t stop = std::min(begin + BlockPairs, pairs());
        const Mass floor = tolerance;
        // Kept apart from the transfers, so that the sums can stay in registers.
        Mass alarm = 0;
        Mass outside = 0;
        Mass kept = 0;
        Wide leftOut = 0;
        std::int64_t sources = 0;
        std::int64_t transitions = 0;
        for (std::size_t s = begin; s < stop; ++s) {
            const Mass m = mass[s];
            if (m == 0) continue;
            ++sources;
            const std::int32_t a = first[s];
            const std::int32_t e = end[s];
            // The outcomes outside the row alarm where the row's end next to them alarms: below
            // it when a > 0 (through S-), above it when e is short of its end (through S+). A pair
            // with no outcome left knows neither.
            const bool lowAlarms = a > 0 && a < e;
            const bool highAlarms = e < row.width && a < e;
            alarm += m * (phase.below[static_cast<std::size_t>(a)] + phase.fromOnward[static_cast<std::size_t>(e)] +
                          (lowAlarms ? phase.outsideLow : 0) + (highAlarms ? phase.outsideHigh : 0));
            outside += m * ((lowAlarms ? 0 : phase.outsideLow) + (highAlarms ? 0 : phase.outsideHigh));
            if (a == e) continue;
            const std::int32_t* targets = successors.data() + rowStart[s];
            const auto transition = [&](std::int32_t k, Mass v) {
                const std::int32_t target = targets[k - a];
                ++transitions;
                kept += v;
                if (target == PairIndex::None) {
                    result.pending.push_back({static_cast<std::int32_t>(s), k, v});
                } else {
                    send(target, v);
                }
            };
            const std::int32_t peak = std::clamp(phase.mode, a, e - 1);
            std::int32_t high = peak;
            for (; high < e; ++high) {
                const Mass v = m * phase.probability[static_cast<std::size_t>(high)];
                if (v < floor) break;
                transition(high, v);
            }
            std::int32_t low = peak;
            for (; low > a; --low) {
                const Mass v = m * phase.probability[static_cast<std::size_t>(low - 1)];
                if (v < floor) break;
                transition(low - 1, v);
            }
            // Kept: [low, high); left out: [a, low) and [high, e).
            if (low > a) leftOut += m * phase.lowEnd(a, low);
            if (high < e) leftOut += m * phase.highEnd(high, e);
        }
        result.alarm = alarm;
        result.outside = outside;
        result.kept = kept;
        result.leftOut = leftOut;
        result.sources = sources;
        result.transitions = transitions;
    }

    const SimulationParameters parameters;
    const RowOutcomes row;
    const bool upperInert;
    const bool lowerInert;
    const std::int64_t transitionsPerGroup;

    std::vector<double> plusValues;
    std::vector<double> minusValues;
    std::vector<Mass> mass;
    Inflow next;
    std::vector<std::int32_t> first;  // the no-alarm outcomes of pair s are [first[s], end[s])
    std::vector<std::int32_t> end;
    std::vector<std::int64_t> rowStart;    // successors of pair s: successors[rowStart[s] + k - first[s]]
    std::vector<std::int32_t> inDegree;    // transitions known to lead to the pair
    std::vector<std::int32_t> successors;  // PairIndex::None until first used
    PairIndex index;
    std::vector<Inflow> groupSums;          // of the groups after the first, which uses `next`
    std::vector<ChunkTransfers> transfers;  // on more than one thread
    std::int64_t lastTransitions = 0;       // sent in the observation before
    std::size_t expanded = 0;
    std::int32_t maxInDegree = 0;
};

// The outcomes a run can meet and those of them that the pairs step on.
RowOutcomes rowOutcomes(const std::vector<const SuccessDistribution*>& used, double tolerance) {
    std::int64_t low = used.front()->first;
    std::int64_t rowLow = std::numeric_limits<std::int64_t>::max();
    std::int64_t rowHigh = std::numeric_limits<std::int64_t>::min();
    for (const SuccessDistribution* d : used) {
        low = std::min<std::int64_t>(low, d->first);
        for (std::size_t j = 0; j < d->probabilities.size(); ++j) {
            if (!(d->probabilities[j] >= tolerance && d->probabilities[j] > 0.0)) continue;
            const std::int64_t x = std::int64_t{d->first} + static_cast<std::int64_t>(j);
            rowLow = std::min(rowLow, x);
            rowHigh = std::max(rowHigh, x + 1);
        }
    }
    if (rowHigh < rowLow) rowLow = rowHigh = low;
    return {static_cast<std::int32_t>(rowLow - low), static_cast<std::int32_t>(rowHigh - rowLow),
            static_cast<std::int32_t>(low)};
}

}  // namespace

StoppingTimeDistribution exactStoppingTime(const SimulationParameters& parameters, const ChainSettings& settings,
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
    std::int32_t smallest = std::numeric_limits<std::int32_t>::max();
    std::int32_t largest = std::numeric_limits<std::int32_t>::min();
    for (const SuccessDistribution* d : used) {
        smallest = std::min(smallest, d->first);
        largest = std::max(largest, d->first + static_cast<std::int32_t>(d->probabilities.size()) - 1);
    }
    // Within MaxRunLength observations a sum stays far below 2^23 steps, where the rounding of a
    // step is below 2^-30 of it.
    constexpr double StepSlack = 1.0 + 0x1p-30;
    result.upperSideInert = upperSideInert(parameters.kPlus, parameters.hPlus, largest, MaxRunLength, StepSlack);
    result.lowerSideInert = lowerSideInert(parameters.kMinus, parameters.hMinus, smallest, MaxRunLength, StepSlack);

    // Tolerance 0 keeps every transition whose mass a double can hold.
    const double tolerance = std::max(settings.tolerance, std::numeric_limits<double>::denorm_min());
    const RowOutcomes row = rowOutcomes(used, tolerance);
    const PhaseTable beforeTable = phaseTable(before, row);
    const PhaseTable afterTable = phaseTable(after, row);
    Chain chain(parameters, row, result.upperSideInert, result.lowerSideInert, settings.transitionsPerGroup);
    WorkerPool workers(settings.threads);
    std::vector<BlockResult> blocks;
    result.stopProbability.assign(MaxRunLength, 0.0);

    Wide unknown = 0;
    Wide unknownBeforeTau = 0;
    Wide live = 1;       // the mass still without an alarm, as summed
    Wide liveBound = 1;  // and from above
    std::size_t largestBlockCount = 0;
    std::int32_t t = 1;
    for (; t <= MaxRunLength; ++t) {
        chain.expandNewPairs();
        result.statePairs = static_cast<std::int64_t>(chain.pairs());
        result.memoryBytes = std::max(result.memoryBytes, static_cast<std::int64_t>(chain.bytes()));
        // Pairs are numbered below CompensatedEntry.
        if (result.memoryBytes > settings.maxMemoryBytes || chain.pairs() >= CompensatedEntry) {
            result.status = ChainStatus::OutOfMemory;
            result.observations = t;
            result.liveMassAtStop = static_cast<double>(live);
            return result;
        }
        const PhaseTable& phase = t <= parameters.tau ? beforeTable : afterTable;
        if (t == MaxRunLength) {
            // Every run stops here: with an alarm, or censored.
            const Wide censored = chain.censoredAtLastObservation(phase);
            result.stopProbability.back() = static_cast<double>(live);
            result.censored = static_cast<double>(censored);
            unknown += liveBound * (phase.outsideLow + phase.outsideHigh) * (1 + 2 * MassUnit);  // alarm or not
            break;
        }
        chain.stepSources(phase, tolerance, workers, blocks);
        largestBlockCount = std::max(largestBlockCount, blocks.size());
        // The sums that bound masses from above take their rounding on top.
        Wide alarm = 0;
        Wide outside = 0;
        Wide leftOut = 0;
        Wide kept = 0;       // the mass carried on, as summed
        Wide keptBound = 0;  // and a bound on it from above: a block adds it up transition by transition
        std::int64_t sources = 0;
        for (const BlockResult& block : blocks) {
            alarm += block.alarm;
            outside += block.outside * BlockSumAllowance;
            leftOut += block.leftOut * BlockSumAllowance;
            kept += block.kept;
            keptBound += block.kept * (1 + (static_cast<Wide>(block.transitions) + 8) * MassUnit);
            sources += block.sources;
        }
        result.stopProbability[static_cast<std::size_t>(t - 1)] = static_cast<double>(alarm);
        result.maxLivePairs = std::max(result.maxLivePairs, sources);
        // The runs left out stop later than t, those of the outcomes outside the row perhaps at t.
        unknown += leftOut + outside;
        if (t < parameters.tau - 1) unknownBeforeTau += leftOut;
        if (t < parameters.tau) unknownBeforeTau += outside;
        live = kept;
        liveBound = keptBound;
        if (progress) progress({t, static_cast<std::int64_t>(chain.pairs()), sources, static_cast<double>(live)});
        if (live == 0 || live < tolerance) {
            // What is still without an alarm stops later, at an observation left open.
            unknown += keptBound;
            if (t < parameters.tau - 1) unknownBeforeTau += keptBound;
            result.liveMassAtStop = static_cast<double>(live);
            break;
        }
    }
    result.observations = std::min(t, MaxRunLength);

    // Every figure is a sum of products of probabilities, all of them nonnegative, so its
    // relative error is bounded by that of the longest chain of operations behind it. Per
    // observation a mass takes one product, at most PlainAdditions plain additions and one
    // rounding of its compensated sum (MassUnit each); the compensation itself is off by at most
    // (additions x MassUnit)^2, with at most largestInDegree additions from the sources and one
    // per group; each probability is off by at most binomialRelativeError. On top come the long double sums over
    // a row, a block and the blocks for the alarm mass and over the observations for the figures,
    // and the rounding of every P(T = t) to double.
    const long double steps = result.observations;
    const long double additions = static_cast<long double>(chain.largestInDegree()) + 32;
    const long double perObservation =
        2 * MassUnit + (additions * MassUnit) * (additions * MassUnit) + binomialRelativeError(parameters.trials);
    const long double blockSums = row.width + 6 + BlockPairs;
    const long double wideSums = static_cast<long double>(largestBlockCount) + MaxRunLength;
    const long double rounding =
        steps * perObservation + gamma(blockSums, MassUnit) + gamma(wideSums, WideUnit) + 0x1p-53L;
    result.relativeRounding = static_cast<double>(rounding * (1.0L + 0x1p-20L));
    // The mass left out is itself a rounded sum: a little room on top.
    const long double slack = 1.0L + 2.0L * rounding;
    result.unknownMass = static_cast<double>(unknown * slack);
    result.unknownMassBeforeTau = static_cast<double>(unknownBeforeTau * slack);
    return result;
}

OperatingCharacteristics operatingCharacteristics(const StoppingTimeDistribution& distribution, std::int32_t tau) {
    // The sums in long double: their own rounding stays far below the bounds.
    long double pfa = 0;
    long double atOrAfter = 0;
    long double delaySum = 0;
    for (std::int32_t t = 1; t <= MaxRunLength; ++t) {
        const long double probability = distribution.stopProbability[static_cast<std::size_t>(t - 1)];
        if (t < tau) {
            pfa += probability;
        } else {
            atOrAfter += probability;
            delaySum += static_cast<long double>(std::int64_t{t} - tau) * probability;
        }
    }
    const long double rho = distribution.relativeRounding;
    const long double unknown = distribution.unknownMass;
    // The ends are widened by a few units of double, for the rounding of these lines.
    const auto bounded = [](long double value, long double low, long double high) {
        return Bounded{static_cast<double>(value), static_cast<double>(low * (1.0L - 0x1p-50L)),
                       static_cast<double>(high * (1.0L + 0x1p-50L))};
    };
    OperatingCharacteristics result;
    result.pfa = bounded(pfa, pfa * (1 - rho), pfa * (1 + rho) + distribution.unknownMassBeforeTau);
    const long double censored = distribution.censored;
    result.censored = bounded(censored, censored * (1 - rho), censored * (1 + rho) + unknown);
    result.cedDefined = atOrAfter > 0;
    if (result.cedDefined) {
        // The unknown mass may stop anywhere up to the cut-off, or before tau.
        const long double longestDelay = std::max<long double>(0, static_cast<long double>(MaxRunLength) - tau);
        const long double ced = delaySum / atOrAfter;
        const long double low = delaySum * (1 - rho) / (atOrAfter * (1 + rho) + unknown);
        const long double high = (delaySum * (1 + rho) + unknown * longestDelay) / (atOrAfter * (1 - rho));
        result.ced = bounded(ced, low, high);
    }
    return result;
}

}  // namespace pagebin::exact
