#include "exact/stopping_time.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <vector>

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
// term first, (larger - sum) + smaller is that error exactly. The two are taken by the
// processor's maximum and minimum (s > v ? s : v and s > v ? v : s), as the compiler makes the
// comparison a branch, which the changing order of the terms mispredicts.
inline void addCompensated(Mass& s, Mass& e, Mass v) {
    const Mass larger = _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(s), _mm_set_sd(v)));
    const Mass smaller = _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(v), _mm_set_sd(s)));
    const Mass sum = larger + smaller;
    e += (larger - sum) + smaller;
    s = sum;
}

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
    std::int32_t mode = 0;  // the most likely k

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
// (compensated summation).
struct Compensated {
    Mass sum = 0;
    Mass error = 0;

    void add(Mass v) { addCompensated(sum, error, v); }
    // What a block of sources sent: its sum is added with its error kept, and its own error joins.
    void add(const Compensated& part) {
        addCompensated(sum, error, part.sum);
        error += part.error;
    }
};

// A kept transition to a pair that did not exist when the observation began: it leads to the
// new sums `key` of its block.
struct DeferredTransition {
    std::int32_t source;
    std::int32_t outcome;  // k of the row
    std::int32_t key;
};

// Sums that a block reached and that no pair had when the observation began, with the mass the
// block sent to them. The pairs are made after all blocks, in block order, and in each block in
// the order the sums were first reached.
struct NewSums {
    double plus;
    double minus;
    Compensated mass;
    std::size_t slot = 0;  // in the block's table of new sums
    std::int32_t pair = PairIndex::None;
};

// What a block of sources sent to one target in one observation.
struct BlockTransfer {
    std::int32_t target;
    Compensated mass;
};

// The sums of one block for one observation.
struct BlockResult {
    Mass alarm = 0;
    Mass outside = 0;  // the outcomes outside the row, which may alarm at once
    Wide leftOut = 0;  // transitions without an alarm that were left out
    Mass kept = 0;
    std::int64_t sources = 0;
    std::int64_t transitions = 0;
    std::int64_t lookups = 0;  // of successors among the pairs
    std::vector<DeferredTransition> deferred;
    std::vector<NewSums> newSums;
    // When the blocks are shared out, what the block sent to the pairs there were, by range of
    // targets (where those of each range start, the chain keeps). One thread adds them up at once.
    std::vector<BlockTransfer> transfers;

    // Empty for the next observation, keeping the storage.
    void clear() {
        alarm = outside = kept = 0;
        leftOut = 0;
        sources = transitions = 0;
        lookups = 0;
        deferred.clear();
        newSums.clear();
        transfers.clear();
    }
};

// The sums that one thread adds into, all 0 between uses. A block of sources sends to the pairs'
// `sums`, and keeps the pairs whose sums are not 0 in the order they were first reached: every
// pair a block sends to is written to the next place of `touched`, which counts it when its sum
// was 0 before. A range of pairs adds up what the blocks sent it in `rangeSums`, which stay in the
// thread's cache from one range to the next.
struct ThreadSums {
    std::vector<Compensated> sums;
    std::vector<std::int32_t> touched;
    std::vector<Compensated> rangeSums;
    // The block's new sums by their bits, an open-addressing table of indices into newSums, at
    // most half full, -1 in a free slot.
    std::vector<std::int32_t> newSlots = std::vector<std::int32_t>(64, PairIndex::None);
    std::vector<std::uint32_t> place;  // where the next transfer of each range goes
    std::atomic<bool> inUse{false};
};

// Work shared out over the threads is cut into about four parts a thread, so that the parts even
// out among them.
std::size_t sharesFor(const WorkerPool& workers) {
    return 4 * static_cast<std::size_t>(std::max(workers.threads(), 1));
}

// Work of fewer steps than this (transitions, transfers, pairs) is done on one thread: handing it
// to the others takes some microseconds, as long as a few thousand steps.
constexpr std::int64_t FewestSharedSteps = std::int64_t{1} << 11;
// The threads are started by the first work of this many steps: starting them takes about a
// millisecond, more than a small chain takes in all.
constexpr std::int64_t FewestStartingSteps = std::int64_t{1} << 14;

// Whether `steps` make enough work to share among the threads.
bool worthSharing(const WorkerPool& workers, std::int64_t steps) {
    return workers.threads() > 1 && steps >= (workers.running() ? FewestSharedSteps : FewestStartingSteps);
}

// Calls body(i) for i = 0 .. count - 1, on every thread when `steps` make enough work to share.
void share(WorkerPool& workers, std::size_t count, std::int64_t steps, const std::function<void(std::size_t)>& body) {
    if (worthSharing(workers, steps)) {
        workers.run(count, body);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) body(i);
}

// A page of successors holds at most this many, one row at least; most pages hold LargePage.
constexpr std::size_t MostPageEntries = std::size_t{1} << 40;
constexpr std::size_t LargePage = std::size_t{1} << 20;

// Pairs are numbered in 32 bits: a chain stops here, with room for the pairs of one more
// observation.
constexpr std::size_t MostPairs = std::size_t{1} << 30;

// An observation steps the pairs with mass, the sources, in blocks of BlockPairs. Each block adds
// up what alarms, what is kept and what is left out, and, with compensation, what it sends to
// each pair. Every pair then adds up what the blocks sent it in block order, so that the order of
// all additions does not depend on the threads:
// - on one thread, or in an observation too small to share, the blocks come in order, and each
//   adds its sums into the pairs' as it ends;
// - otherwise the blocks share out over the threads, each block files its sums by range of
//   targets, and the ranges then add them up on all threads.
// Sums that no pair had at the start of the observation are made pairs after all blocks, in
// order, on one thread. No two threads write to the same place, so the figures are the same for
// every thread count.
class Chain {
public:
    Chain(const SimulationParameters& p, const RowOutcomes& row, bool upperInert, bool lowerInert, WorkerPool& workers)
        : parameters(p),
          row(row),
          upperInert(upperInert),
          lowerInert(lowerInert),
          threadSums(static_cast<std::size_t>(workers.threads())) {
        addPair(0.0, 0.0);
        index.add(plusValues, minusValues);
        findNoAlarmOutcomes(0);
        placeRows(workers);
    }

    std::size_t pairs() const { return plusValues.size(); }

    // The storage of the pairs, their successors and their index: the same for every thread count.
    std::size_t ownBytes() const {
        const std::size_t perPair = 2 * sizeof(double) + sizeof(Mass) + 2 * sizeof(std::int32_t) + sizeof(std::int64_t);
        return plusValues.capacity() * perPair + newPairSums.capacity() * sizeof(Compensated) +
               (pagedEntries + newPairSlots.capacity()) * sizeof(std::int32_t) + index.bytes();
    }

    // What stepping takes beside it: the sums of each thread, and of the pairs when the blocks come in
    // order or where the ranges start when they are shared out.
    std::size_t workingBytes() const {
        std::size_t total = next.capacity() * sizeof(Compensated) + rangeStarts.capacity() * sizeof(std::uint32_t);
        for (const ThreadSums& b : threadSums) {
            total += (b.sums.capacity() + b.rangeSums.capacity()) * sizeof(Compensated) +
                     b.touched.capacity() * sizeof(std::int32_t);
        }
        return total;
    }

    // What the blocks keep in memory beside the chain.
    static std::size_t blockBytes(const std::vector<BlockResult>& blocks) {
        std::size_t total = blocks.capacity() * sizeof(BlockResult);
        for (const BlockResult& b : blocks) {
            total += b.deferred.capacity() * sizeof(DeferredTransition) + b.newSums.capacity() * sizeof(NewSums) +
                     b.transfers.capacity() * sizeof(BlockTransfer);
        }
        return total;
    }

    // One observation with these probabilities; the sums of the blocks go to `blocks`.
    void stepSources(const PhaseTable& phase, double tolerance, WorkerPool& workers, std::vector<BlockResult>& blocks) {
        pairsAtStart = pairs();
        blockCount = (pairsAtStart + BlockPairs - 1) / BlockPairs;
        ranges = sharesFor(workers);
        // Ranges of a power of two of pairs, at least `ranges` of them, and small enough that the
        // sums of one stay in a core's cache.
        rangeBits = std::min(static_cast<unsigned>(std::bit_width((pairsAtStart + ranges - 1) / ranges)), 15u);
        ranges = ((pairsAtStart - 1) >> rangeBits) + 1;
        const std::size_t known = blocks.size();
        blocks.resize(blockCount);
        const auto threads = static_cast<std::size_t>(workers.threads());
        // About as much work as the observation before: its transitions, and a look at every pair.
        const std::int64_t steps = lastTransitions + static_cast<std::int64_t>(pairsAtStart);
        inOrder = !worthSharing(workers, steps);
        if (inOrder) {
            next.resize(pairsAtStart);
            blockShareStarts = {0, blockCount};
        } else {
            shareOutBlocks(blocks, known, threads);
            rangeStarts.resize((ranges + 1) * blockCount);
        }
        const auto step = [&](std::size_t b) {
            blocks[b].clear();
            ThreadSums& sums = claimThreadSums();
            stepBlock(phase, tolerance, b, sums, blocks[b]);
            sums.inUse.store(false, std::memory_order_release);
        };
        // Each thread steps its own share of the blocks in order, then takes what is left of the
        // others', from their ends.
        blockTaken = std::vector<std::atomic<bool>>(blockCount);
        share(workers, inOrder ? 1 : std::min(threads, blockCount), steps,
              [&](std::size_t) { takeShare(blockTaken, blockShareStarts, step); });
        std::int64_t transitions = 0;
        std::int64_t transfers = 0;
        std::size_t newSums = 0;
        for (const BlockResult& block : blocks) {
            transitions += block.transitions;
            transfers += static_cast<std::int64_t>(block.transfers.size());
            newSums += block.newSums.size();
        }
        lastTransitions = transitions;
        // The new pairs are made on one thread while the others add up the ranges: nothing that
        // the ranges touch moves as the pairs are added.
        reservePairs(pairsAtStart + newSums);
        // The ranges take up the sums of every pair, and what was sent to them: each thread those
        // of its share of the pairs, whose masses its blocks step next.
        rangeTaken = std::vector<std::atomic<bool>>(inOrder ? 0 : ranges);
        const std::size_t rangeCalls = inOrder ? 0 : threads;
        const std::int64_t rangeSteps = inOrder ? 0 : transfers + static_cast<std::int64_t>(pairsAtStart);
        share(workers, 1 + rangeCalls, rangeSteps + static_cast<std::int64_t>(newSums), [&](std::size_t i) {
            if (i == 0) {
                makeNewPairs(blocks, newSums);
            } else {
                takeShare(rangeTaken, rangeShareStarts, [&](std::size_t r) { addUpRange(r, blocks); });
            }
        });
        if (inOrder) takeSums(next.data(), 0, pairsAtStart);
        learnNewPairs(workers, blocks);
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

private:
    std::int32_t addPair(double plus, double minus) {
        const auto number = static_cast<std::int32_t>(pairs());
        plusValues.push_back(plus);
        minusValues.push_back(minus);
        mass.push_back(number == 0 ? 1 : 0);
        first.push_back(0);
        end.push_back(0);
        rowStart.push_back(0);
        return number;
    }

    // The sums after outcome k of the row from pair s; false when they alarm.
    bool successorSums(std::size_t s, std::int32_t k, double& plus, double& minus) const {
        const double successes = static_cast<double>(row.low + row.first + k);
        return pairSuccessor(parameters, upperInert, lowerInert, successes, plusValues[s], minusValues[s], plus, minus);
    }

    // Both sums are non-decreasing in the outcome, as every rounding is monotone, and S+ alarms
    // above its limit, S- below its own, so the outcomes without an alarm form one interval.
    void findNoAlarmOutcomes(std::size_t s) {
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
    }

    // The pair (plus, minus), or PairIndex::None.
    std::int32_t findPair(double plus, double minus) const {
        return index.find(std::bit_cast<std::uint64_t>(plus), std::bit_cast<std::uint64_t>(minus), plusValues,
                          minusValues);
    }

    std::int32_t& successorEntry(std::int32_t source, std::int32_t k) {
        const auto s = static_cast<std::size_t>(source);
        return rowOf(s)[k - first[s]];
    }

    // The range of targets of pair j.
    std::size_t rangeOf(std::size_t j) const { return j >> rangeBits; }

    // The blocks cut into one run of consecutive blocks for each thread, of about the same cost in
    // the observation before, whose sums the first `known` blocks hold; and the ranges of pairs
    // cut alike. A thread's blocks then reach pairs near each other, and its ranges take up the
    // masses that its blocks step next.
    void shareOutBlocks(const std::vector<BlockResult>& blocks, std::size_t known, std::size_t threads) {
        // A lookup misses the cache, worth some 64 transitions. A block new to the observation,
        // whose new pairs look up most successors, is taken to cost as much as the costliest.
        const auto cost = [&](std::size_t b) {
            return blocks[b].sources + blocks[b].transitions + 64 * blocks[b].lookups;
        };
        std::int64_t costliest = 1;
        for (std::size_t b = 0; b < known; ++b) costliest = std::max(costliest, cost(b));
        const auto costOf = [&](std::size_t b) { return b < known ? cost(b) : costliest; };
        std::int64_t total = 0;
        for (std::size_t b = 0; b < blockCount; ++b) total += costOf(b);
        blockShareStarts.assign(threads + 1, blockCount);
        blockShareStarts[0] = 0;
        std::int64_t sum = 0;
        std::size_t u = 1;
        for (std::size_t b = 0; b < blockCount && u < threads; ++b) {
            sum += costOf(b);
            while (u < threads && sum * static_cast<std::int64_t>(threads) >= total * static_cast<std::int64_t>(u)) {
                blockShareStarts[u++] = b + 1;
            }
        }
        rangeShareStarts.resize(threads + 1);
        for (std::size_t i = 0; i <= threads; ++i) {
            const std::size_t firstPair = blockShareStarts[i] * BlockPairs;  // of the share
            rangeShareStarts[i] = std::min((firstPair + (std::size_t{1} << rangeBits) - 1) >> rangeBits, ranges);
        }
    }

    // Calls work(i) for the items of the calling thread's share, [starts[self], starts[self + 1]),
    // in order, then for those left of the other shares, from the last item back; each item of
    // `taken` once, whichever thread takes it.
    template <typename Work>
    static void takeShare(std::vector<std::atomic<bool>>& taken, const std::vector<std::size_t>& starts,
                          const Work& work) {
        const auto take = [&](std::size_t i) {
            return !taken[i].load(std::memory_order_relaxed) && !taken[i].exchange(true, std::memory_order_relaxed);
        };
        const auto self = static_cast<std::size_t>(WorkerPool::thisThread());
        if (self + 1 < starts.size()) {
            for (std::size_t i = starts[self]; i < starts[self + 1]; ++i) {
                if (take(i)) work(i);
            }
        }
        for (std::size_t i = taken.size(); i-- > 0;) {
            if (take(i)) work(i);
        }
    }

    // The pair of new sums, made when no block before made it. Only the pairs made in this
    // observation are looked up, in newPairSlots, which stays in the cache.
    std::int32_t freshPairOf(double plus, double minus) {
        std::int32_t& slot = newPairSlots[pairSlot(newPairSlots, std::bit_cast<std::uint64_t>(plus),
                                                   std::bit_cast<std::uint64_t>(minus), plusValues, minusValues)];
        if (slot == PairIndex::None) slot = addPair(plus, minus);
        return slot;
    }

    // What the blocks sent to the pairs of range r, added up in block order, and their masses.
    void addUpRange(std::size_t r, const std::vector<BlockResult>& blocks) {
        // A range takes a few transfers from each block: those of the blocks ahead are fetched
        // while these are added.
        constexpr std::size_t Ahead = 4;
        const std::size_t from = r << rangeBits;
        const std::size_t stop = std::min((r + 1) << rangeBits, pairsAtStart);
        ThreadSums& own = claimThreadSums();
        own.rangeSums.resize(std::size_t{1} << rangeBits);
        Compensated* sums = own.rangeSums.data();
        const std::uint32_t* starts = rangeStarts.data() + r * blockCount;
        const std::uint32_t* ends = starts + blockCount;
        for (std::size_t b = 0; b < blockCount; ++b) {
            if (b + Ahead < blockCount) __builtin_prefetch(blocks[b + Ahead].transfers.data() + starts[b + Ahead]);
            const BlockTransfer* t = blocks[b].transfers.data();
            for (std::uint32_t i = starts[b]; i < ends[b]; ++i)
                sums[static_cast<std::size_t>(t[i].target) - from].add(t[i].mass);
        }
        takeSums(sums, from, stop);
        own.inUse.store(false, std::memory_order_release);
    }

    // Room for this many pairs in all, so that adding them moves none of the pairs' values; the
    // room grows as a vector's does.
    void reservePairs(std::size_t total) {
        const auto room = [total](auto& values) {
            if (values.capacity() < total) values.reserve(std::max(total, 2 * values.capacity()));
        };
        room(plusValues);
        room(minusValues);
        room(mass);
        room(first);
        room(end);
        room(rowStart);
    }

    // The pairs of the blocks' new sums, made in order, with their masses: only the blocks' new
    // sums lead to them.
    void makeNewPairs(std::vector<BlockResult>& blocks, std::size_t newSums) {
        // Each makes at most one pair; at most half full.
        newPairSlots.assign(std::bit_ceil(2 * newSums + 2), PairIndex::None);
        newPairSums.resize(newSums);
        for (BlockResult& block : blocks) {
            for (NewSums& n : block.newSums) {
                n.pair = freshPairOf(n.plus, n.minus);
                newPairSums[static_cast<std::size_t>(n.pair) - pairsAtStart].add(n.mass);
            }
        }
        takeSums(newPairSums.data(), pairsAtStart, pairs());
    }

    // The new pairs on all threads: they enter the index, the rows of the sources learn them as
    // successors, and each finds its own outcomes without an alarm; then their rows are placed.
    void learnNewPairs(WorkerPool& workers, std::vector<BlockResult>& blocks) {
        const std::size_t made = pairs() - pairsAtStart;
        if (made == 0) return;
        const std::size_t from = index.reserve(pairs()) ? 0 : pairsAtStart;
        constexpr std::size_t IndexChunk = 128;
        const std::size_t indexChunks = (pairs() - from + IndexChunk - 1) / IndexChunk;
        // A new pair tries every outcome: small chunks share out the few made in an observation.
        constexpr std::size_t OutcomeChunk = 64;
        const std::size_t outcomeChunks = (made + OutcomeChunk - 1) / OutcomeChunk;
        // The deferred transitions, by runs of blocks with some thousand of them: a call for each
        // block would leave the threads contending for the calls of the blocks without any.
        constexpr std::size_t DeferredRun = 1024;
        std::vector<std::size_t> deferredRuns{0};
        std::int64_t deferred = 0;
        std::size_t inRun = 0;
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            deferred += static_cast<std::int64_t>(blocks[b].deferred.size());
            inRun += blocks[b].deferred.size();
            if (inRun >= DeferredRun || b + 1 == blocks.size()) {
                deferredRuns.push_back(b + 1);
                inRun = 0;
            }
        }
        const std::size_t deferredCalls = deferredRuns.size() - 1;
        // Each pair placed in the index misses the cache, worth some 16 steps of the others.
        const std::int64_t steps =
            deferred + static_cast<std::int64_t>(made) * row.width + 16 * static_cast<std::int64_t>(pairs() - from);
        share(workers, indexChunks + deferredCalls + outcomeChunks, steps, [&](std::size_t i) {
            if (i < indexChunks) {
                // The slots of the pairs a few ahead are fetched while these are placed.
                constexpr std::size_t Ahead = 16;
                const std::size_t begin = from + i * IndexChunk;
                const std::size_t stop = std::min(begin + IndexChunk, pairs());
                const auto plusBits = [&](std::size_t j) { return std::bit_cast<std::uint64_t>(plusValues[j]); };
                const auto minusBits = [&](std::size_t j) { return std::bit_cast<std::uint64_t>(minusValues[j]); };
                for (std::size_t j = begin; j < std::min(begin + Ahead, stop); ++j)
                    index.prefetchHome(plusBits(j), minusBits(j));
                for (std::size_t j = begin; j < stop; ++j) {
                    if (j + Ahead < stop) index.prefetchHome(plusBits(j + Ahead), minusBits(j + Ahead));
                    index.addShared(static_cast<std::int32_t>(j), plusBits(j), minusBits(j));
                }
            } else if (i < indexChunks + deferredCalls) {
                const std::size_t run = i - indexChunks;
                for (std::size_t b = deferredRuns[run]; b < deferredRuns[run + 1]; ++b) {
                    for (const DeferredTransition& t : blocks[b].deferred) {
                        const std::int32_t pair = blocks[b].newSums[static_cast<std::size_t>(t.key)].pair;
                        successorEntry(t.source, t.outcome) = pair;
                    }
                }
            } else {
                const std::size_t c = i - indexChunks - deferredCalls;
                const std::size_t stop = pairsAtStart + std::min((c + 1) * OutcomeChunk, made);
                for (std::size_t s = pairsAtStart + c * OutcomeChunk; s < stop; ++s) findNoAlarmOutcomes(s);
            }
        });
        placeRows(workers);
    }

    // The rows of successors of the pairs made since the last call, each in one page: a new page
    // is started where a row does not fit, so that no row ever moves. Every successor is unknown
    // at first; the rows are filled so on all threads.
    void placeRows(WorkerPool& workers) {
        const std::size_t from = expanded;
        std::int64_t entries = 0;
        for (std::size_t s = from; s < pairs(); ++s) {
            const auto width = static_cast<std::size_t>(end[s] - first[s]);
            if (successorPages.empty() || pageUsed + width > pageEntries) {
                // Pages grow with the chain, up to 2^20 entries.
                pageEntries = std::max(successorPages.empty() ? pageEntries : std::min(2 * pageEntries, LargePage),
                                       std::bit_ceil(width));
                successorPages.push_back(std::make_unique_for_overwrite<std::int32_t[]>(pageEntries));
                pagedEntries += pageEntries;
                pageUsed = 0;
            }
            const std::size_t page = successorPages.size() - 1;
            rowStart[s] = static_cast<std::int64_t>(page * MostPageEntries + pageUsed);
            pageUsed += width;
            entries += static_cast<std::int64_t>(width);
        }
        expanded = pairs();
        constexpr std::size_t RowChunk = 1024;
        // Filling an entry takes a small part of a step of the others.
        share(workers, (pairs() - from + RowChunk - 1) / RowChunk, entries / 8, [&](std::size_t c) {
            const std::size_t stop = std::min(from + (c + 1) * RowChunk, pairs());
            for (std::size_t s = from + c * RowChunk; s < stop; ++s) {
                std::fill_n(rowOf(s), end[s] - first[s], PairIndex::None);
            }
        });
    }

    // The successors of pair s, by outcome k - first[s].
    std::int32_t* rowOf(std::size_t s) const {
        const auto start = static_cast<std::size_t>(rowStart[s]);
        return successorPages[start / MostPageEntries].get() + start % MostPageEntries;
    }

    // The index in result.newSums of the sums (plus, minus), added when new.
    std::int32_t newSumsOf(double plus, double minus, ThreadSums& sums, BlockResult& result) {
        std::vector<NewSums>& found = result.newSums;
        if (2 * (found.size() + 1) > sums.newSlots.size()) {
            sums.newSlots.assign(2 * sums.newSlots.size(), PairIndex::None);
            for (std::size_t i = 0; i < found.size(); ++i) {
                found[i].slot = newSlot(found[i].plus, found[i].minus, sums.newSlots, found);
                sums.newSlots[found[i].slot] = static_cast<std::int32_t>(i);
            }
        }
        const std::size_t slot = newSlot(plus, minus, sums.newSlots, found);
        std::int32_t& entry = sums.newSlots[slot];
        if (entry == PairIndex::None) {
            entry = static_cast<std::int32_t>(found.size());
            found.push_back({plus, minus, Compensated{}, slot});
        }
        return entry;
    }

    // The slot of the table that holds the sums (plus, minus), or the free one where they go.
    static std::size_t newSlot(double plus, double minus, const std::vector<std::int32_t>& slots,
                               const std::vector<NewSums>& found) {
        const auto plusBits = std::bit_cast<std::uint64_t>(plus);
        const auto minusBits = std::bit_cast<std::uint64_t>(minus);
        return keySlot(slots, plusBits, minusBits, [&](std::size_t i) {
            return std::bit_cast<std::uint64_t>(found[i].plus) == plusBits &&
                   std::bit_cast<std::uint64_t>(found[i].minus) == minusBits;
        });
    }

    // The masses of the pairs from .. stop - 1 from their sums, sums[0 .. stop - from - 1], which
    // are left at 0.
    void takeSums(Compensated* sums, std::size_t from, std::size_t stop) {
        for (std::size_t j = from; j < stop; ++j) {
            Compensated& sum = sums[j - from];
            mass[j] = sum.sum + sum.error;
            sum = Compensated{};
        }
    }

    // Sums for a block or a range on this thread, sized for the pairs at the start of the
    // observation. At most as many blocks or ranges run at once as there are threads, so one is
    // always free.
    ThreadSums& claimThreadSums() {
        // A thread tries the sums it had last first, which are still in its cache.
        thread_local std::size_t last = 0;
        for (std::size_t i = last < threadSums.size() ? last : 0;; i = (i + 1) % threadSums.size()) {
            ThreadSums& b = threadSums[i];
            if (b.inUse.load(std::memory_order_relaxed) || b.inUse.exchange(true, std::memory_order_acquire)) continue;
            last = i;
            if (b.sums.size() < pairsAtStart) b.sums.resize(pairsAtStart);
            return b;
        }
    }

    // What block b, `result`, sent to the pairs there were, out of `sums`, the first `reached` of
    // its touched pairs, all left at 0: into the pairs' sums when the blocks come in order, filed
    // by range of targets when they are shared out.
    void endBlock(ThreadSums& sums, std::size_t b, std::size_t reached, BlockResult& result) {
        for (const NewSums& n : result.newSums) sums.newSlots[n.slot] = PairIndex::None;
        const std::span<const std::int32_t> touched(sums.touched.data(), reached);
        if (inOrder) {
            for (const std::int32_t j : touched) {
                Compensated& part = sums.sums[static_cast<std::size_t>(j)];
                next[static_cast<std::size_t>(j)].add(part);
                part = Compensated{};
            }
            return;
        }
        std::vector<std::uint32_t>& place = sums.place;
        place.assign(ranges + 1, 0);
        for (const std::int32_t j : touched) ++place[rangeOf(static_cast<std::size_t>(j)) + 1];
        for (std::size_t r = 0; r < ranges; ++r) place[r + 1] += place[r];
        for (std::size_t r = 0; r <= ranges; ++r) rangeStarts[r * blockCount + b] = place[r];
        result.transfers.resize(touched.size());
        for (const std::int32_t j : touched) {
            Compensated& part = sums.sums[static_cast<std::size_t>(j)];
            result.transfers[place[rangeOf(static_cast<std::size_t>(j))]++] = {j, part};
            part = Compensated{};
        }
    }

    // A kept transition of pair s on outcome k, worth v, whose successor is not known yet. Looked
    // up among the pairs: when one that existed at the start of the observation, it is the
    // successor, and the source sends to it with the others. Otherwise the transition is
    // deferred, its mass goes to the new sums of the block, and the successor stays
    // PairIndex::None. The threads only read the pairs here. Out of line, as it is rare, so that
    // the walk over the outcomes stays small.
    [[gnu::noinline]] std::int32_t findSuccessor(std::size_t s, std::int32_t k, Mass v, ThreadSums& sums,
                                                 BlockResult& result) {
        double plus = 0.0;
        double minus = 0.0;
        successorSums(s, k, plus, minus);
        const auto source = static_cast<std::int32_t>(s);
        ++result.lookups;
        const std::int32_t pair = findPair(plus, minus);
        if (pair != PairIndex::None) {
            successorEntry(source, k) = pair;
            return pair;
        }
        const std::int32_t key = newSumsOf(plus, minus, sums, result);
        result.newSums[static_cast<std::size_t>(key)].mass.add(v);
        result.deferred.push_back({source, k, key});
        return PairIndex::None;
    }

    // The sources of block b: each keeps its transitions along the outcomes without an alarm, the
    // likeliest first, outward from the mode, until a transition falls below the tolerance; the
    // probabilities only fall off from there, so the rest of that side is left out whole. Each
    // kept transition sends its mass on at once, into the block's sums, and looks up its
    // successor the first time it is kept.
    void stepBlock(const PhaseTable& phase, double tolerance, std::size_t b, ThreadSums& sums, BlockResult& result) {
        const std::size_t begin = b * BlockPairs;
        const std::size_t stop = std::min(begin + BlockPairs, pairsAtStart);
        const Mass floor = tolerance;
        // Kept apart from the result, so that the sums can stay in registers.
        Mass alarm = 0;
        Mass outside = 0;
        Mass kept = 0;
        Wide leftOut = 0;
        std::int64_t sources = 0;
        std::int64_t transitions = 0;
        Compensated* into = sums.sums.data();
        std::int32_t* touched = sums.touched.data();
        std::size_t reached = 0;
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
            // Room for a pair reached on every outcome of the source, and for the write past them.
            const std::size_t room = reached + static_cast<std::size_t>(e - a) + 1;
            if (sums.touched.size() < room) {
                sums.touched.resize(2 * room);
                touched = sums.touched.data();
            }
            // A deferred transition leaves its successor unknown: PairIndex::None.
            std::int32_t* targets = rowOf(s);
            const auto transition = [&](std::int32_t k, Mass v) {
                ++transitions;
                kept += v;
                std::int32_t target = targets[k - a];
                if (target == PairIndex::None) {
                    target = findSuccessor(s, k, v, sums, result);
                    if (target == PairIndex::None) return;
                }
                Compensated& c = into[static_cast<std::size_t>(target)];
                touched[reached] = target;
                // Its bits, as a sum of masses is never -0 or NaN.
                reached += std::bit_cast<std::uint64_t>(c.sum) == 0 ? 1 : 0;
                c.add(v);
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
        endBlock(sums, b, reached, result);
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

    std::vector<double> plusValues;
    std::vector<double> minusValues;
    std::vector<Mass> mass;
    std::vector<std::int32_t> first;  // the no-alarm outcomes of pair s are [first[s], end[s])
    std::vector<std::int32_t> end;
    // The successors of pair s are rowOf(s)[k - first[s]], PairIndex::None until first kept: in
    // page rowStart[s] / MostPageEntries, from rowStart[s] % MostPageEntries.
    std::vector<std::int64_t> rowStart;
    std::vector<std::unique_ptr<std::int32_t[]>> successorPages;
    std::size_t pageEntries = 1024;          // of the last page
    std::size_t pageUsed = 0;                // of the last page
    std::size_t pagedEntries = 0;            // of all pages
    std::vector<std::int32_t> newPairSlots;  // the pairs made in the observation, by key (freshPairOf)
    std::vector<Compensated> next;           // in order, the sums of the pairs there were
    // Shared out, block b's transfers to range r are its transfers[rangeStarts[r * blockCount + b]]
    // .. transfers[rangeStarts[(r + 1) * blockCount + b] - 1]: a range reads its starts in a row.
    std::vector<std::uint32_t> rangeStarts;
    std::vector<Compensated> newPairSums;  // those of the pairs made in the observation
    std::vector<ThreadSums> threadSums;    // one for each thread
    bool inOrder = true;           // the blocks of the observation come in order and add up their sums as they end
    std::size_t pairsAtStart = 0;  // of the observation being stepped
    std::size_t blockCount = 0;    // of sources in the observation being stepped
    // Shared out, thread i's share of the blocks and of the ranges of the observation being
    // stepped starts at blockShareStarts[i] and rangeShareStarts[i].
    std::vector<std::size_t> blockShareStarts;
    std::vector<std::size_t> rangeShareStarts;
    std::vector<std::atomic<bool>> blockTaken;  // by a thread, in the observation being stepped
    std::vector<std::atomic<bool>> rangeTaken;  // and each range
    std::size_t ranges = 1;                     // of the pairs at the start, each of 2^rangeBits pairs
    unsigned rangeBits = 0;
    std::int64_t lastTransitions = 0;  // kept in the observation before

    PairIndex index;
    std::size_t expanded = 0;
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

namespace {

StoppingTimeDistribution steppedChain(const SimulationParameters& parameters, const ChainSettings& settings,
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
    WorkerPool workers(settings.threads, settings.processors);
    Chain chain(parameters, row, result.upperSideInert, result.lowerSideInert, workers);
    std::vector<BlockResult> blocks;
    result.stopProbability.assign(MaxRunLength, 0.0);

    Wide unknown = 0;
    Wide unknownBeforeTau = 0;
    Wide live = 1;       // the mass still without an alarm, as summed
    Wide liveBound = 1;  // and from above
    std::size_t largestBlockCount = 0;
    std::int64_t largestBlockTransitions = 0;
    std::int32_t t = 1;
    for (; t <= MaxRunLength; ++t) {
        result.statePairs = static_cast<std::int64_t>(chain.pairs());
        const auto own = static_cast<std::int64_t>(chain.ownBytes());
        result.pairStorageBytes = std::max(result.pairStorageBytes, own);
        result.memoryBytes = std::max(
            result.memoryBytes, own + static_cast<std::int64_t>(chain.workingBytes() + Chain::blockBytes(blocks)));
        if (result.memoryBytes > settings.maxMemoryBytes || chain.pairs() >= MostPairs) {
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
            largestBlockTransitions = std::max(largestBlockTransitions, block.transitions);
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
    // observation a mass takes one product and one rounding of its compensated sum (MassUnit
    // each); the compensation itself is off by at most (additions x MassUnit)^2, with at most one
    // addition for each transition of a block into its sum for the pair, and one for each block
    // into the pair's own; each probability is off by at most binomialRelativeError. On top
    // come the long double sums over a row, a block and the blocks for the alarm mass and over
    // the observations for the figures, and the rounding of every P(T = t) to double.
    const long double steps = result.observations;
    const long double additions =
        static_cast<long double>(largestBlockTransitions) + static_cast<long double>(largestBlockCount);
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

}  // namespace

// A chain that outgrew the memory on several threads is stepped again on one, which keeps the
// fewest working sums: whether it fits does not depend on the threads.
StoppingTimeDistribution exactStoppingTime(const SimulationParameters& parameters, const ChainSettings& settings,
                                           const ProgressReport& progress) {
    StoppingTimeDistribution result = steppedChain(parameters, settings, progress);
    if (result.status == ChainStatus::OutOfMemory && settings.threads > 1) {
        ChainSettings one = settings;
        one.threads = 1;
        result = steppedChain(parameters, one, progress);
    }
    return result;
}

Bounded atMostOne(Bounded probability) {
    return {std::min(probability.value, 1.0), std::min(probability.low, 1.0), std::min(probability.high, 1.0)};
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
    result.pfa = atMostOne(bounded(pfa, pfa * (1 - rho), pfa * (1 + rho) + distribution.unknownMassBeforeTau));
    const long double censored = distribution.censored;
    result.censored = atMostOne(bounded(censored, censored * (1 - rho), censored * (1 + rho) + unknown));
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
