#include "exact/stopping_time.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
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
constexpr std::size_t BlockPairs = 256;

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
    // Whether the probabilities fall off on both sides of the mode, as those of the binomial do
    // unless rounding made two neighbours the wrong way round.
    bool unimodal = true;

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
    for (std::size_t k = 0; k + 1 < width; ++k) {
        const bool rises = table.probability[k] < table.probability[k + 1];
        if (rises != (k + 1 <= static_cast<std::size_t>(table.mode)) &&
            table.probability[k] != table.probability[k + 1])
            table.unimodal = false;
    }
    return table;
}

// The mass that flows into one pair in one observation, and the rounding error of its additions
// (compensated summation).
struct Compensated {
    Mass sum = 0;
    Mass error = 0;

    void add(Mass v) { addCompensated(sum, error, v); }
};

// The outcomes k in [low, high) whose transitions a pair keeps in one observation: it sends its
// mass times the probability of each. None at all when its mass is 0.
struct KeptOutcomes {
    std::int32_t low = 0;
    std::int32_t high = 0;
};

// The targets keep their in-edges in blocks of this many: the pairs made first often take many
// more edges than the others, and small blocks share them out evenly among the threads.
constexpr int TargetBlockBits = 4;
constexpr std::size_t TargetBlockPairs = std::size_t{1} << TargetBlockBits;
// The outcomes of an edge fit beside the offset of its target in 32 bits.
constexpr std::int32_t MostEdgeOutcomes = std::int32_t{1} << (32 - TargetBlockBits);

// A transition into a block of targets: from pair `source` on outcome k of the row to the pair
// at offset j of the block, as k * TargetBlockPairs + j.
struct Edge {
    std::int32_t source;
    std::uint32_t outcomeAndOffset;

    std::int32_t outcome() const { return static_cast<std::int32_t>(outcomeAndOffset >> TargetBlockBits); }
    std::size_t offset() const { return outcomeAndOffset & (TargetBlockPairs - 1); }
};

// By source, then by outcome: an outcome of a source leads to one target.
constexpr bool inSourceOrder(const Edge& x, const Edge& y) {
    return x.source != y.source ? x.source < y.source : x.outcomeAndOffset < y.outcomeAndOffset;
}

// A transition whose successor was not known yet when its source was stepped. Left pending on
// more than one thread, where the source's thread already worked out the sums it leads to, and
// the pair that held them then, or PairIndex::None; on one thread it is resolved at once.
struct PendingTransition {
    std::int32_t source;
    std::int32_t outcome;  // k of the row
    double plus = 0.0;
    double minus = 0.0;
    std::int32_t pair = PairIndex::None;
};

// A transition's mass on its way to a target.
struct Transfer {
    std::int32_t target;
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

// Work shared out over the threads is cut into about four parts a thread, so that the parts even
// out among them.
std::size_t sharesFor(const WorkerPool& workers) {
    return 4 * static_cast<std::size_t>(std::max(workers.threads(), 1));
}

// Work of fewer steps than this (transitions, edges) is done on one thread: waking the others
// would take longer.
constexpr std::int64_t FewestSharedSteps = std::int64_t{1} << 14;

// Calls body(i) for i = 0 .. count - 1, on every thread when `steps` make enough work to share.
void share(WorkerPool& workers, std::size_t count, std::int64_t steps, const std::function<void(std::size_t)>& body) {
    if (steps >= FewestSharedSteps) {
        workers.run(count, body);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) body(i);
}

// Pairs are numbered in 32 bits: a chain stops here, with room for the pairs of one more
// observation.
constexpr std::size_t MostPairs = std::size_t{1} << 30;

// An observation is stepped in two passes, each shared out over the threads (on one thread the
// first does the work of both):
// - the sources: every pair with mass works out which of its transitions are kept, and adds up
//   what alarms, what is kept and what is left out, block by block;
// - the targets: every pair adds up the mass of its kept in-edges in the order of their sources,
//   and of the outcomes of one source, in one of the ways stepSources chooses from.
// What a thread computes never depends on the threads, and no two threads write to the same
// place, so the figures are the same for every thread count.
class Chain {
public:
    // A parallel chain is stepped on more than one thread: it keeps the edges into every block of
    // targets too, so that the blocks can gather their inflow in parallel, and it looks up the
    // successors of the sources on their threads.
    Chain(const SimulationParameters& p, const RowOutcomes& row, bool upperInert, bool lowerInert, bool parallel)
        : parameters(p), row(row), upperInert(upperInert), lowerInert(lowerInert), parallel(parallel) {
        addPair(0.0, 0.0);
    }

    std::size_t pairs() const { return plusValues.size(); }

    std::size_t bytes() const {
        const std::size_t perPair =
            2 * sizeof(double) + sizeof(Mass) + sizeof(KeptOutcomes) + 3 * sizeof(std::int32_t) + sizeof(std::int64_t);
        return plusValues.capacity() * perPair + next.capacity() * sizeof(Compensated) +
               gathered.capacity() * sizeof(Mass) +
               (successors.capacity() + newPairSlots.capacity()) * sizeof(std::int32_t) + edgeBytes() + index.bytes();
    }

    // The no-alarm outcomes and the row of successors of every pair made in the last step.
    void expandNewPairs(WorkerPool& workers) {
        const std::size_t begin = expanded;
        const std::size_t count = pairs() - begin;
        workers.run((count + BlockPairs - 1) / BlockPairs, [&](std::size_t c) {
            const std::size_t stop = begin + std::min((c + 1) * BlockPairs, count);
            for (std::size_t s = begin + c * BlockPairs; s < stop; ++s) findNoAlarmOutcomes(s);
        });
        std::size_t rowEnd = successors.size();
        for (std::size_t s = begin; s < pairs(); ++s) {
            rowStart[s] = static_cast<std::int64_t>(rowEnd);
            rowEnd += static_cast<std::size_t>(end[s] - first[s]);
        }
        successors.resize(rowEnd, PairIndex::None);
        expanded = pairs();
    }

    // One observation with these probabilities; the sums of the blocks go to `blocks`. The mass
    // reaches the targets in one of three ways that add alike: sent from the sources one by one
    // on one thread (by the sources themselves on a chain of one thread, in the first pass);
    // sent from chunks of sources on all threads and taken up by ranges of targets; or gathered
    // by the blocks of targets on all threads. The last reads every edge into a block, kept or
    // not, so it pays only while most edges carry mass.
    void stepSources(const PhaseTable& phase, double tolerance, WorkerPool& workers, std::vector<BlockResult>& blocks) {
        const std::size_t blockCount = (pairs() + BlockPairs - 1) / BlockPairs;
        blocks.resize(blockCount);
        keptOutcomes.resize(pairs());
        if (!parallel) next.resize(pairs());  // the sources send as they go
        // About as much work as the observation before: its transitions, and a look at every pair.
        share(workers, blockCount, lastTransitions + static_cast<std::int64_t>(pairs()), [&](std::size_t b) {
            blocks[b].clear();
            stepBlock(phase, tolerance, b, blocks[b]);
        });
        std::int64_t transitions = 0;
        for (const BlockResult& block : blocks) transitions += block.transitions;
        lastTransitions = transitions;
        if (!parallel) {
            // The sources have sent their mass on as they went (stepBlock).
            takeSums(0, pairs());
            return;
        }
        resolveInParallel(workers, blocks);
        mass.resize(pairs());
        addFoundEdges(workers);
        // A block is gathered by one thread: one that holds many edges may take the longest. A
        // transfer is written and read again, about twice the cost of reading an edge.
        const std::int64_t gatherWork = std::max(edgeCount, largestBlockEdges * workers.threads());
        if (transitions < FewestSharedSteps) {
            sendFromSources(phase);
        } else if (gatherWork > 2 * transitions) {
            sendInParallel(phase, workers);
        } else {
            const std::vector<std::size_t> runs = blockRuns(workers);
            gathered.resize(pairs());
            workers.run(runs.size() - 1, [&](std::size_t r) {
                for (std::size_t b = runs[r]; b < runs[r + 1]; ++b) gatherIntoBlock(phase, tolerance, b);
            });
            mass.swap(gathered);
        }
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
    std::int32_t addPair(double plus, double minus) {
        const auto number = static_cast<std::int32_t>(pairs());
        plusValues.push_back(plus);
        minusValues.push_back(minus);
        mass.push_back(number == 0 ? 1 : 0);
        first.push_back(0);
        end.push_back(0);
        rowStart.push_back(0);
        inDegree.push_back(0);
        if (parallel && edgesInto.size() * TargetBlockPairs < pairs()) {
            edgesInto.emplace_back();
            foundEdges.emplace_back();
        }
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

    // A kept transition of pair s on outcome k whose successor is not known yet, looked up among
    // the pairs there were at the start of the observation. The threads only read the pairs here.
    PendingTransition pendingTransition(std::size_t s, std::int32_t k) const {
        PendingTransition t{static_cast<std::int32_t>(s), k};
        successorSums(s, k, t.plus, t.minus);
        t.pair = findPair(t.plus, t.minus);
        return t;
    }

    // The pair (plus, minus), or PairIndex::None.
    std::int32_t findPair(double plus, double minus) const {
        return index.find(std::bit_cast<std::uint64_t>(plus), std::bit_cast<std::uint64_t>(minus), plusValues,
                          minusValues);
    }

    // The pair (plus, minus), made when it is new.
    std::int32_t pairOf(double plus, double minus) {
        const std::int32_t found = findPair(plus, minus);
        return found == PairIndex::None ? addPair(plus, minus) : found;
    }

    std::int32_t& successorEntry(const PendingTransition& t) {
        const auto s = static_cast<std::size_t>(t.source);
        return successors[static_cast<std::size_t>(rowStart[s] + (t.outcome - first[s]))];
    }

    // The successor of a pending transition on one thread, made when it is new.
    void resolve(PendingTransition t) {
        successorSums(static_cast<std::size_t>(t.source), t.outcome, t.plus, t.minus);
        const std::int32_t found = pairOf(t.plus, t.minus);
        successorEntry(t) = found;
        maxInDegree = std::max(maxInDegree, ++inDegree[static_cast<std::size_t>(found)]);
    }

    // The pair (plus, minus) of a pending transition that the threads did not find among the
    // pairs of the start of the observation: one made since, by an earlier transition, or a new
    // one. Only the pairs made since are looked up, in newPairSlots, which stays in the cache.
    std::int32_t freshPairOf(double plus, double minus) {
        std::int32_t& slot = newPairSlots[pairSlot(newPairSlots, std::bit_cast<std::uint64_t>(plus),
                                                   std::bit_cast<std::uint64_t>(minus), plusValues, minusValues)];
        if (slot == PairIndex::None) slot = addPair(plus, minus);
        return slot;
    }

    // The successors of the pending transitions on all threads: the new pairs are made in order
    // on this thread, which also sorts the transitions by range of targets; then the rows of
    // successors are filled by block of sources, and the transitions noted among those found in
    // this observation by range of targets.
    void resolveInParallel(WorkerPool& workers, std::vector<BlockResult>& blocks) {
        std::int64_t pending = 0;
        for (const BlockResult& block : blocks) pending += static_cast<std::int64_t>(block.pending.size());
        // Each pending transition makes at most one pair.
        const std::size_t parts = sharesFor(workers);
        const std::size_t mostBlocks = (pairs() + static_cast<std::size_t>(pending)) / TargetBlockPairs + 1;
        const std::size_t rangeBlocks = (mostBlocks + parts - 1) / parts;
        byTargetRange.resize(parts);
        for (std::vector<const PendingTransition*>& range : byTargetRange) range.clear();
        // At most half full.
        newPairSlots.assign(std::bit_ceil(2 * static_cast<std::size_t>(pending) + 2), PairIndex::None);
        for (BlockResult& block : blocks) {
            for (PendingTransition& t : block.pending) {
                if (t.pair == PairIndex::None) t.pair = freshPairOf(t.plus, t.minus);
                byTargetRange[static_cast<std::size_t>(t.pair) / TargetBlockPairs / rangeBlocks].push_back(&t);
            }
        }
        share(workers, blocks.size(), pending, [&](std::size_t b) {
            for (const PendingTransition& t : blocks[b].pending) successorEntry(t) = t.pair;
        });
        std::vector<std::int32_t> largest(parts, 0);
        share(workers, parts, pending, [&](std::size_t r) {
            for (const PendingTransition* t : byTargetRange[r]) {
                const auto target = static_cast<std::size_t>(t->pair);
                const auto place = static_cast<std::uint32_t>(t->outcome) << TargetBlockBits |
                                   static_cast<std::uint32_t>(target % TargetBlockPairs);
                foundEdges[target / TargetBlockPairs].push_back({t->source, place});
                largest[r] = std::max(largest[r], ++inDegree[target]);
            }
        });
        maxInDegree = std::max(maxInDegree, *std::max_element(largest.begin(), largest.end()));
    }

    // The edges found in this observation join those of their block of targets, in source order.
    void addFoundEdges(WorkerPool& workers) {
        std::vector<std::size_t> touched;
        std::int64_t found = 0;
        for (std::size_t b = 0; b < foundEdges.size(); ++b) {
            if (foundEdges[b].empty()) continue;
            touched.push_back(b);
            found += static_cast<std::int64_t>(foundEdges[b].size());
        }
        // Each merge reads the edges the block had.
        share(workers, touched.size(), found + largestBlockEdges, [&](std::size_t i) {
            std::vector<Edge>& fresh = foundEdges[touched[i]];
            std::vector<Edge>& edges = edgesInto[touched[i]];
            std::sort(fresh.begin(), fresh.end(), inSourceOrder);
            const std::size_t before = edges.size();
            edges.insert(edges.end(), fresh.begin(), fresh.end());
            std::inplace_merge(edges.begin(), edges.begin() + static_cast<std::ptrdiff_t>(before), edges.end(),
                               inSourceOrder);
        });
        edgeCount += found;
        for (const std::size_t b : touched) {
            largestBlockEdges = std::max(largestBlockEdges, static_cast<std::int64_t>(edgesInto[b].size()));
            foundEdges[b].clear();
        }
    }

    // Calls send(target, mass) for every kept transition of the sources s .. stop - 1, the
    // sources in order and the outcomes of one source in increasing order, as gatherIntoBlock
    // adds them up.
    template <typename Send>
    void sendKept(const PhaseTable& phase, std::size_t s, std::size_t stop, const Send& send) const {
        for (; s < stop; ++s) {
            const KeptOutcomes kept = keptOutcomes[s];
            const Mass m = mass[s];
            const std::int32_t* targets = successors.data() + rowStart[s];
            for (std::int32_t k = kept.low; k < kept.high; ++k) {
                send(static_cast<std::size_t>(targets[k - first[s]]),
                     m * phase.probability[static_cast<std::size_t>(k)]);
            }
        }
    }

    // The masses of the pairs j .. stop - 1 from their sums, which are left at 0.
    void takeSums(std::size_t j, std::size_t stop) {
        for (; j < stop; ++j) {
            mass[j] = next[j].sum + next[j].error;
            next[j] = Compensated{};
        }
    }

    void sendFromSources(const PhaseTable& phase) {
        next.resize(pairs());
        sendKept(phase, 0, keptOutcomes.size(), [this](std::size_t target, Mass v) { next[target].add(v); });
        takeSums(0, pairs());
    }

    // Chunks of sources put their transfers by range of targets; each range then takes them up
    // chunk by chunk, so that every pair adds them in the order sendFromSources does.
    void sendInParallel(const PhaseTable& phase, WorkerPool& workers) {
        const std::size_t parts = sharesFor(workers);
        const std::size_t sources = keptOutcomes.size();
        const std::size_t count = pairs();
        const std::size_t rangePairs = (count + parts - 1) / parts;
        std::vector<std::size_t> firstSource(parts + 1);
        for (std::size_t c = 0; c <= parts; ++c) firstSource[c] = c * sources / parts;
        next.resize(count);
        transfers.resize(parts * parts);
        workers.run(parts, [&](std::size_t c) {
            std::vector<Transfer>* byRange = transfers.data() + c * parts;
            for (std::size_t r = 0; r < parts; ++r) byRange[r].clear();
            sendKept(phase, firstSource[c], firstSource[c + 1], [&](std::size_t target, Mass v) {
                byRange[target / rangePairs].push_back({static_cast<std::int32_t>(target), v});
            });
        });
        workers.run(parts, [&](std::size_t r) {
            for (std::size_t c = 0; c < parts; ++c) {
                for (const Transfer& t : transfers[c * parts + r]) next[static_cast<std::size_t>(t.target)].add(t.mass);
            }
            takeSums(r * rangePairs, std::min((r + 1) * rangePairs, count));
        });
    }

    // The blocks of targets cut into runs of consecutive blocks, one for each share of the work,
    // each with about as many edges: run r is blocks runs[r] .. runs[r + 1] - 1.
    std::vector<std::size_t> blockRuns(const WorkerPool& workers) const {
        const std::int64_t perRun =
            std::max<std::int64_t>(edgeCount / static_cast<std::int64_t>(sharesFor(workers)), 1);
        std::vector<std::size_t> runs{0};
        std::int64_t edges = 0;
        for (std::size_t b = 0; b < edgesInto.size(); ++b) {
            edges += static_cast<std::int64_t>(edgesInto[b].size());
            if (edges >= perRun) {
                runs.push_back(b + 1);
                edges = 0;
            }
        }
        if (runs.back() != edgesInto.size()) runs.push_back(edgesInto.size());
        return runs;
    }

    std::size_t edgeBytes() const {
        std::size_t total = 0;
        for (const std::vector<Edge>& edges : edgesInto) total += edges.capacity() * sizeof(Edge);
        for (const std::vector<Edge>& edges : foundEdges) total += edges.capacity() * sizeof(Edge);
        for (const std::vector<Transfer>& range : transfers) total += range.capacity() * sizeof(Transfer);
        for (const auto& range : byTargetRange) total += range.capacity() * sizeof(void*);  // pointers
        return total;
    }

    // The masses of the targets of block b after the observation, into `gathered`: what flows in
    // along their kept in-edges. The probabilities of a parallel chain fall off on both sides of
    // their mode, so a source keeps exactly the transitions whose mass reaches the tolerance
    // (stepBlock): the mass of the source alone tells, which keeps the reads of the sources small.
    void gatherIntoBlock(const PhaseTable& phase, double tolerance, std::size_t b) {
        const std::size_t begin = b * TargetBlockPairs;
        const std::size_t stop = std::min(begin + TargetBlockPairs, pairs());
        const Mass floor = tolerance;
        std::array<Compensated, TargetBlockPairs> into{};
        for (const Edge& edge : edgesInto[b]) {
            const Mass v = mass[static_cast<std::size_t>(edge.source)] *
                           phase.probability[static_cast<std::size_t>(edge.outcome())];
            if (v >= floor) into[edge.offset()].add(v);
        }
        for (std::size_t j = begin; j < stop; ++j) gathered[j] = into[j - begin].sum + into[j - begin].error;
    }

    // A kept transition of pair s on outcome k whose successor is not known yet: left pending on
    // a parallel chain, made at once on one thread. Out of line, as it is rare, so that the walk
    // over the outcomes stays small.
    [[gnu::noinline]] void findSuccessor(std::size_t s, std::int32_t k, BlockResult& result) {
        if (parallel) {
            result.pending.push_back(pendingTransition(s, k));
            return;
        }
        resolve({static_cast<std::int32_t>(s), k});
        if (next.size() < pairs()) next.resize(pairs());
    }

    // The sources of block b: each notes which transitions it keeps, along the outcomes without
    // an alarm, the likeliest first, outward from the mode, until a transition falls below the
    // tolerance; the probabilities only fall off from there, so the rest of that side is left out
    // whole. A kept transition whose successor is not known yet is left pending. On one thread,
    // where the blocks come in order, it is resolved at once instead, which makes the new pairs
    // in the order the pending ones would be, and each source then sends its mass on in the
    // order sendFromSources does, while its row is at hand. The successors of the outcomes a
    // source kept in the observation before are known, so it looks them up only outside those:
    // where its kept outcomes stay put, a parallel pass over the sources reads none of its row.
    void stepBlock(const PhaseTable& phase, double tolerance, std::size_t b, BlockResult& result) {
        const std::size_t begin = b * BlockPairs;
        const std::size_t stop = std::min(begin + BlockPairs, keptOutcomes.size());
        const Mass floor = tolerance;
        // Kept apart from the result, so that the sums can stay in registers.
        Mass alarm = 0;
        Mass outside = 0;
        Mass kept = 0;
        Wide leftOut = 0;
        std::int64_t sources = 0;
        std::int64_t transitions = 0;
        for (std::size_t s = begin; s < stop; ++s) {
            // The outcomes kept in the observation before: their successors are known by now.
            const KeptOutcomes before = keptOutcomes[s];
            keptOutcomes[s] = KeptOutcomes{};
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
                ++transitions;
                kept += v;
                if ((k < before.low || k >= before.high) && targets[k - a] == PairIndex::None)
                    findSuccessor(s, k, result);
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
            keptOutcomes[s] = KeptOutcomes{low, high};
            if (!parallel) {
                for (std::int32_t k = low; k < high; ++k) {
                    next[static_cast<std::size_t>(targets[k - a])].add(m *
                                                                       phase.probability[static_cast<std::size_t>(k)]);
                }
            }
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
    const bool parallel;

    std::vector<double> plusValues;
    std::vector<double> minusValues;
    std::vector<Mass> mass;
    std::vector<Mass> gathered;              // the masses after the observation, where the targets gather them
    std::vector<KeptOutcomes> keptOutcomes;  // by the sources of the observation being stepped
    std::vector<std::int32_t> first;         // the no-alarm outcomes of pair s are [first[s], end[s])
    std::vector<std::int32_t> end;
    std::vector<std::int64_t> rowStart;      // successors of pair s: successors[rowStart[s] + k - first[s]]
    std::vector<std::int32_t> successors;    // PairIndex::None until first kept
    std::vector<std::int32_t> newPairSlots;  // the pairs made in the observation, by key (freshPairOf)
    std::vector<std::int32_t> inDegree;      // transitions known to lead to the pair
    // The edges into each block of targets, in source order, and those found in this observation.
    std::vector<std::vector<Edge>> edgesInto;
    std::vector<std::vector<Edge>> foundEdges;
    std::int64_t edgeCount = 0;
    std::int64_t lastTransitions = 0;  // kept in the observation before
    std::int64_t largestBlockEdges = 0;
    std::vector<Compensated> next;                 // the sums of the targets while the sources send their mass
    std::vector<std::vector<Transfer>> transfers;  // [chunk of sources * parts + range of targets]
    std::vector<std::vector<const PendingTransition*>> byTargetRange;

    PairIndex index;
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
    WorkerPool workers(settings.threads);
    // A parallel chain gathers by the tolerance alone, which needs probabilities that fall off on
    // both sides of their mode.
    const bool unimodal =
        (parameters.tau < 1 || beforeTable.unimodal) && (parameters.tau >= MaxRunLength || afterTable.unimodal);
    Chain chain(parameters, row, result.upperSideInert, result.lowerSideInert,
                workers.threads() > 1 && row.width <= MostEdgeOutcomes && unimodal);
    std::vector<BlockResult> blocks;
    result.stopProbability.assign(MaxRunLength, 0.0);

    Wide unknown = 0;
    Wide unknownBeforeTau = 0;
    Wide live = 1;       // the mass still without an alarm, as summed
    Wide liveBound = 1;  // and from above
    std::size_t largestBlockCount = 0;
    std::int32_t t = 1;
    for (; t <= MaxRunLength; ++t) {
        chain.expandNewPairs(workers);
        result.statePairs = static_cast<std::int64_t>(chain.pairs());
        result.memoryBytes = std::max(result.memoryBytes, static_cast<std::int64_t>(chain.bytes()));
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
    // each); the compensation itself is off by at most (additions x MassUnit)^2, with at most
    // largestInDegree additions; each probability is off by at most binomialRelativeError. On top
    // come the long double sums over a row, a block and the blocks for the alarm mass and over
    // the observations for the figures, and the rounding of every P(T = t) to double.
    const long double steps = result.observations;
    const long double additions = chain.largestInDegree();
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
