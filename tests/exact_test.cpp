// The exact stopping-time distribution of pagebin-exact: the spread of the pairs' hash, the
// effective success probability against a full period of the generator, the binomial
// probabilities against direct products, closed forms of the scheme (deterministic runs, the
// geometric first success with a change point and the cut-off, the average run length of the
// Bernoulli scheme with K = 1/2), an enumeration of every trial sequence of tiny designs, the
// error bounds against the chain that keeps every transition, the same figures for every thread
// count, the memory limit, the options and the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <semaphore>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "errors/fatal.h"
#include "exact/cusum_pairs.h"
#include "exact/design_outcome.h"
#include "exact/exact_command.h"
#include "exact/exact_picture.h"
#include "exact/exact_report.h"
#include "exact/memory_shares.h"
#include "exact/reference_value.h"
#include "exact/run_length.h"
#include "exact/stopping_time.h"
#include "exact/success_distribution.h"
#include "exact/value_list.h"
#include "exact/worker_pool.h"
#include "random/uniform.h"
#include "sim/cusum_step.h"

namespace pagebin::exact {
namespace {

using Extended = long double;

// Runs the chain without a progress callback and records a failure if it did not finish. The check
// is EXPECT and not ASSERT, because an ASSERT cannot stand in a function that returns a value. A
// caller therefore goes on with whatever distribution came back, and tests that want an unfinished
// chain call exactStoppingTime themselves.
StoppingTimeDistribution computed(const SimulationParameters& p, const ChainSettings& settings = {}) {
    StoppingTimeDistribution d = exactStoppingTime(p, settings, {});
    EXPECT_EQ(d.status, ChainStatus::Computed);
    return d;
}

// Settings that differ from the defaults in one point: a tolerance of 0, which the tests take as
// the chain that leaves no transition out. Its figures serve as the reference for closed forms,
// for full enumerations and for the error bounds of chains with a positive tolerance.
ChainSettings keepingEveryTransition() {
    ChainSettings settings;
    settings.tolerance = 0.0;
    return settings;
}

// Times count from 1 and the vector from 0, so t = 1 reads entry 0 and t = 5000 reads entry 4999.
// With at(), a time outside the vector, or a distribution that was never filled, throws instead of
// reading foreign memory.
double stopAt(const StoppingTimeDistribution& d, std::int32_t t) {
    return d.stopProbability.at(static_cast<std::size_t>(t - 1));
}

// |actual - expected| within a relative tolerance, or within `floor` for tiny values.
void expectClose(double actual, Extended expected, double relative, const std::string& what, double floor = 0.0) {
    // The difference is taken in Extended, so where long double is wider than double the
    // comparison adds no rounding of its own at the scale of a double.
    const Extended error = std::fabs(static_cast<Extended>(actual) - expected);
    // Either bound is enough. An expected value of 0 with the default floor asks for an exact 0,
    // since the relative bound is then 0 too. A NaN makes both comparisons false and so fails the
    // test.
    EXPECT_TRUE(error <= relative * std::fabs(expected) || error <= floor)
        << what << ": " << actual << " against " << static_cast<double>(expected);
}

// The generator states of one full period whose draw is below theta, counted with the
// simulation's own draw and comparison.
std::uint32_t countSucceedingStates(double theta) {
    // The draws move the generator's global state. It is put back after the count, so a test that
    // counts leaves the generator as it found it, whatever runs next.
    const std::uint32_t saved = randomState;
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < RandomPeriod; ++i) {
        // The draw is widened to double before the strict comparison, so theta itself is never
        // narrowed. For theta 0.3 the product 0.3 * 16777216 is 5033164.8, and 5033165 is the
        // numerator that the report test below prints for it.
        if (static_cast<double>(drawUniform()) < theta) ++count;
    }
    randomState = saved;
    return count;
}

// Many calls one after the other, of a few indices to many, as a chain makes them: every index
// of every call runs exactly once, and before its call returns.
// Pools whose threads spin while they wait, and pools whose threads sleep.
TEST(WorkerPool, RunsEachIndexOfEachCallOnce) {
    // The processor count is crossed with the thread count, so the pool runs with more threads
    // than processors (8 on 0) as well as with fewer (2 on 64).
    for (const int processors : {0, 64}) {
        for (const int threads : {1, 2, 8, 64}) {
            WorkerPool workers(threads, processors);
            // One counter for each index of the largest call. The counters outlive the single call
            // and are set back by the check after it, so an increment that comes too late shows up
            // as an extra run in the following call.
            std::vector<std::atomic<int>> runs(300);
            for (int call = 0; call < 4000; ++call) {
                // Call sizes jump between 300 and 0 to 4: call 0 has 300 indices, call 1 has one,
                // call 5 has none, call 7 has 300 again, call 8 has three. The empty call must
                // return without running anything, and small calls leave many threads without
                // work.
                const std::size_t count = static_cast<std::size_t>(call % 7 == 0 ? 300 : call % 5);
                // Relaxed order is enough for the count itself. That the plain loop below sees the
                // increments rests on run() returning after its threads' work, which is part of
                // what is tested.
                workers.run(count, [&](std::size_t i) { runs[i].fetch_add(1, std::memory_order_relaxed); });
                // All 300 counters are looked at after every call, not just the first count of
                // them, so a thread that still works on an index of an earlier, larger call is
                // caught. The exchange reads a counter and clears it for the next call in one
                // step.
                for (std::size_t i = 0; i < runs.size(); ++i) {
                    ASSERT_EQ(runs[i].exchange(0), i < count ? 1 : 0)
                        << threads << " threads on " << processors << " processors, call " << call << ", index " << i;
                }
            }
        }
    }
}

// Every thread keeps its own number through all calls: 0 for the one that calls run, and each
// number below threads() belongs to one thread.
TEST(WorkerPool, NumbersItsThreadsTheSameInEveryCall) {
    WorkerPool workers(4);
    std::mutex seenLock;
    std::map<std::thread::id, std::set<int>> numbers;
    for (int call = 0; call < 200; ++call) {
        // With 64 indices for 4 threads, several threads usually get a share, but nothing forces
        // it. A thread that took no index leaves no entry in the map, so the checks below speak of
        // the numbers that were seen and do not demand that all four appear.
        workers.run(64, [&](std::size_t) {
            // The map and its sets are shared by the pool's threads, so both the lookup, which may
            // insert, and the insertion into the set happen under the lock.
            const std::lock_guard<std::mutex> guard(seenLock);
            numbers[std::this_thread::get_id()].insert(WorkerPool::thisThread());
        });
    }
    // Outside a call the test's own thread must read 0 as well, the number it carries while it
    // works on a call.
    EXPECT_EQ(WorkerPool::thisThread(), 0);
    std::set<int> used;
    for (const auto& [thread, seen] : numbers) {
        // A set with more than one number means that the same thread was numbered differently in
        // two calls. The ASSERT also guards the dereference of begin() that follows.
        ASSERT_EQ(seen.size(), 1u) << "a thread changed its number";
        const int number = *seen.begin();
        EXPECT_GE(number, 0);
        EXPECT_LT(number, workers.threads());
        // Compares two truth values, so it fails both when a worker thread has number 0 and when
        // the calling thread has another number.
        EXPECT_EQ(number == 0, thread == std::this_thread::get_id());
        EXPECT_TRUE(used.insert(number).second) << "two threads numbered " << number;
    }
}

// An index that throws: the call still runs the others, then throws the exception, and the pool
// takes the next call.
TEST(WorkerPool, ThrowsAnIndexsExceptionOnceTheOthersHaveRun) {
    WorkerPool workers(4);
    std::atomic<int> ran{0};
    // The count goes up before the throw, so the throwing index is counted too and the total must
    // be the full 50, not 49.
    const auto body = [&](std::size_t i) {
        ran.fetch_add(1);
        if (i == 3) throw std::runtime_error("index 3");
    };
    EXPECT_THROW(workers.run(50, body), std::runtime_error);
    EXPECT_EQ(ran.load(), 50);
    // The counter starts again from 0 for the second call. Its 20 runs show that the exception
    // left neither a stuck thread nor a leftover index in the pool.
    ran = 0;
    workers.run(20, [&](std::size_t) { ran.fetch_add(1); });
    EXPECT_EQ(ran.load(), 20);
}

// The tables of pairs take a slot from the low bits of the hash. 2^16 pairs of sums on a lattice,
// whose bit patterns differ only in their high bits, take as many different low 16 bits as
// random keys would (1 - 1/e of them), not a few slots that linear probing then walks along.
TEST(PairKeyHash, SpreadsSumsOnALatticeOverTheLowBits) {
    // The steps between neighbouring values of the two sums. Multiples of a half or a quarter are
    // exact doubles with long runs of zero low bits, which is the hard case for a hash whose low
    // bits choose the slot. Tenths are the contrast, since their low bits vary.
    struct Lattice {
        const char* name;
        double plusStep;
        double minusStep;
    };
    const Lattice lattices[] = {
        {"halves", 0.5, 0.5},
        {"integers and quarters", 1.0, 0.25},
        {"S+ pinned at 0, S- on halves", 0.0, 0.5},
        {"tenths", 0.1, 0.1},
    };
    // 256 values along each sum make 256 * 256 = 65536 pairs, as many keys as there are values of
    // 16 bits.
    constexpr int Side = 256;
    for (const Lattice& lattice : lattices) {
        std::set<std::uint64_t> lowBits;
        for (int i = 0; i < Side; ++i) {
            for (int j = 0; j < Side; ++j) {
                // With S+ pinned, the 2^16 keys lie along S- alone.
                const double plus = lattice.plusStep * i;
                // When plusStep is 0, i no longer tells keys apart through S+, so it is folded
                // into S-: i = 1, j = 0 gives -0.5 * 256 = -128. Without that there would be 256
                // distinct keys and the bound below could not be met. The first value is -0.0,
                // whose bits differ from those of 0.0, but it is still a single key.
                const double minus = -lattice.minusStep * (lattice.plusStep == 0.0 ? i * Side + j : j);
                // The hash takes bit patterns and not values, so the sums go in through bit_cast,
                // and the mask keeps the 16 low bits that a table of 65536 slots would use.
                lowBits.insert(pairKeyHash(std::bit_cast<std::uint64_t>(plus), std::bit_cast<std::uint64_t>(minus)) &
                               0xFFFF);
            }
        }
        // The bound is 0.6 * 65536 = 39321.6 distinct values. Random keys would give about 0.632 *
        // 65536, some 41400, so an ordinary good hash passes with a small margin while one that
        // leaves the low bits clustered does not.
        EXPECT_GT(lowBits.size(), 0.6 * Side * Side) << lattice.name;
    }
}

// Checks the computed threshold against a plain count over the whole period. Each theta costs
// 16777216 draws, so the list is kept to values that test something: ordinary decimals and the
// edges.
TEST(SuccessThreshold, IsTheShareOfAGeneratorPeriodBelowTheta) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    // The edge values sit exactly on 2^-24 and on the double just above it, where the strict
    // comparison can differ by one state, likewise just below 1, then far below the step of 2^-24,
    // and outside the range from 0 to 1, where either no state or the whole period must count.
    const double thetas[] = {0.3,        0.1,   0.05,          0.5,
                             0.55,       0.0,   -0.25,         1.0,
                             7.5,        1e300, 0x1p-24,       std::nextafter(0x1p-24, 1.0),
                             0x1p-25,    tiny,  1.0 - 0x1p-24, std::nextafter(1.0 - 0x1p-24, 1.0),
                             0.999999999};
    for (double theta : thetas) {
        EXPECT_EQ(successThreshold(theta), countSucceedingStates(theta)) << "theta " << theta;
    }
}

// C(n, x) p^x q^(n - x) with every factor rounded in long double.
Extended directBinomial(std::int64_t n, std::int64_t x, Extended p, Extended q) {
    // Multiplying before dividing keeps each intermediate value a binomial coefficient: for C(5,
    // 2) the steps are 1, 5, then 5 * 4 / 2 = 10. The largest one needed in these tests, C(1000,
    // 500), is about 2.7e299, which still fits. Much larger n would overflow, so the tests of
    // large trial counts use logarithms instead.
    Extended coefficient = 1;
    for (std::int64_t k = 0; k < x; ++k) {
        coefficient = coefficient * static_cast<Extended>(n - k) / static_cast<Extended>(k + 1);
    }
    return coefficient * std::pow(p, static_cast<Extended>(x)) * std::pow(q, static_cast<Extended>(n - x));
}

// Compares single probabilities with the direct product, and checks where the stored range begins
// and ends. The distribution holds a contiguous run of outcomes starting at d.first, so both the
// values and the choice of the cut matter.
TEST(BinomialDistribution, EqualsTheDirectProductAndKeepsEveryRepresentableProbability) {
    // The first and last thresholds are the smallest and largest that are not certain outcomes,
    // with one succeeding state and one failing state. There the probabilities fall off fastest
    // and the ends of the range are most likely to be cut.
    const std::uint32_t thresholds[] = {1, 838861, 5033165, RandomPeriod / 2, 9227469, RandomPeriod - 1};
    const Extended smallestDouble = std::numeric_limits<double>::denorm_min();
    for (std::int32_t n : {1, 2, 5, 20, 100, 300}) {
        for (std::uint32_t threshold : thresholds) {
            const Extended p = static_cast<Extended>(threshold) / RandomPeriod;
            // q comes from the count of failing states and not from 1 - p. Both quotients have a
            // power of two below the line and are exact, so any difference found later belongs to
            // the distribution or to the product.
            const Extended q = static_cast<Extended>(RandomPeriod - threshold) / RandomPeriod;
            const SuccessDistribution d = binomialDistribution(n, threshold);
            // The outcome of the last stored probability. With first = 3 and four probabilities,
            // the range covers 3, 4, 5 and 6.
            const std::int64_t last = d.first + static_cast<std::int64_t>(d.probabilities.size()) - 1;
            for (std::int64_t x = 0; x <= n; ++x) {
                const Extended expected = directBinomial(n, x, p, q);
                const std::string what =
                    "n " + std::to_string(n) + ", threshold " + std::to_string(threshold) + ", x " + std::to_string(x);
                if (x < d.first || x > last) {
                    // An outcome may be missing only if its probability is below half the smallest
                    // positive double, so that rounding to double would give 0 anyway. Cutting
                    // earlier would lose mass that a double can hold.
                    EXPECT_LT(expected, smallestDouble / 2) << what << " is left out";
                    continue;
                }
                // A stored probability must be positive, so the range carries no zeros at its
                // ends.
                EXPECT_GT(d.probabilities[static_cast<std::size_t>(x - d.first)], 0.0) << what;
                // The relative check stops at 1e-290, some way above the subnormal numbers, where
                // a double has fewer digits. Above it, 3e-16 allows little more than one spacing
                // of doubles, which is about 2.2e-16 relative to the value.
                if (expected > 1e-290L) {
                    expectClose(d.probabilities[static_cast<std::size_t>(x - d.first)], expected, 3e-16, what);
                }
            }
        }
    }
}

// For these sizes the product of the coefficient would overflow, so the test uses what is known
// without it: the probabilities add to 1, their mean is n * p, and chosen values agree with
// lgamma.
TEST(BinomialDistribution, StaysAccurateForLargeTrialCounts) {
    for (std::int32_t n : {10'000, 1'000'000, 100'000'000}) {
        const std::uint32_t threshold = 5033165;
        const Extended p = static_cast<Extended>(threshold) / RandomPeriod;
        const Extended q = 1 - p;
        const SuccessDistribution d = binomialDistribution(n, threshold);
        Extended total = 0;
        Extended mean = 0;
        for (std::size_t i = 0; i < d.probabilities.size(); ++i) {
            total += d.probabilities[i];
            // The outcome number is formed in 64-bit integers before it is widened, so adding the
            // offset i to first stays exact.
            mean += d.probabilities[i] * static_cast<Extended>(d.first + static_cast<std::int64_t>(i));
        }
        const std::string what = "n " + std::to_string(n);
        expectClose(static_cast<double>(total), 1.0L, 1e-13, what + " total");
        expectClose(static_cast<double>(mean), n * p, 1e-13, what + " mean");
        // Single probabilities against logarithms of the factorials in long double.
        const Extended sd = std::sqrt(n * p * q);
        // Distances from the mean in standard deviations. For n = 10000 the mean is 3000 and the
        // deviation 45.8, so distance 3 looks at x = 3137. At 20 deviations the probability is
        // tiny but still a normal double, so it has to be in the stored range, or at() throws.
        for (int distance : {0, 1, 3, 8, -8, 20}) {
            const auto x = static_cast<std::int64_t>(std::floor(n * p + distance * sd));
            const Extended logProbability =
                std::lgamma(static_cast<Extended>(n) + 1) - std::lgamma(static_cast<Extended>(x) + 1) -
                std::lgamma(static_cast<Extended>(n - x) + 1) + x * std::log(p) + (n - x) * std::log(q);
            // The tolerance is far wider than in the direct comparison because of the reference,
            // not the distribution: lgamma of 1e8 + 1 is about 1.74e9, three such terms nearly
            // cancel, and the absolute error of what remains becomes the relative error of its
            // exponential.
            expectClose(d.probabilities.at(static_cast<std::size_t>(x - d.first)), std::exp(logProbability), 2e-9,
                        what + ", x " + std::to_string(x));
        }
    }
}

// Covers the inputs for which no recurrence or logarithm may be used: no trials, a negative number
// of trials, no succeeding state, and every state succeeding. The answer must be one outcome with
// probability exactly 1.0, so the comparison has no tolerance.
TEST(BinomialDistribution, DegenerateCasesAreOneCertainOutcome) {
    struct Row {
        std::int32_t trials;
        std::uint32_t threshold;
        std::int32_t outcome;
    };
    const Row rows[] = {
        {0, 5033165, 0}, {-7, 5033165, 0}, {12, 0, 0}, {12, RandomPeriod, 12}, {0, RandomPeriod, 0},
    };
    for (const Row& row : rows) {
        const SuccessDistribution d = binomialDistribution(row.trials, row.threshold);
        EXPECT_EQ(d.first, row.outcome) << row.trials << " trials, threshold " << row.threshold;
        EXPECT_EQ(d.probabilities, std::vector<double>{1.0});
    }
}

// Designs without randomness, so the chain has one path and the result must be exactly 0 or 1
// everywhere. In the first row S- goes -0.5, -1, -1.5, -2, which equals the limit and is no alarm,
// then -2.5 at observation 5. With theta one, S+ gains 5 - 4.5 = 0.5 each time and passes 2 at
// observation 5.
TEST(ExactStoppingTime, DeterministicRunsStopAtTheirOneTime) {
    struct Row {
        const char* name;
        SimulationParameters p;
        std::int32_t stopTime;
        // A run without an alarm still has a stop time: it is counted at MaxRunLength with
        // censored 1. An alarm at the last observation also stops there, but with censored 0, and
        // two rows exist to keep these cases apart.
        bool censored;
    };
    // A limit that no sum in these rows can reach within 5000 observations. Used as h+ or,
    // negated, as h-, it switches that side's alarm off.
    const double never = 1e300;
    const Row rows[] = {
        {"no trials, S- falls by K- = 0.5 below -2", schemeOf(0.5, 0.5, 0, 1.0, 1.0, 0.5, -2.0, 3), 5, false},
        {"no trials, S+ grows by 0.25 above 3", schemeOf(0.5, 0.5, 0, -0.25, 3.0, -1.0, -1.0, 20), 13, false},
        {"no trials, S+ equal to its limit is no alarm", schemeOf(0.5, 0.5, 0, -1.0, 3.0, 0.0, -never, 2), 4, false},
        {"no trials, no alarm possible", schemeOf(0.5, 0.5, 0, 0.0, 1.0, 0.0, -1.0, 10), MaxRunLength, true},
        {"alarm at the last observation", schemeOf(0.5, 0.5, 0, -1.0, 4999.5, 0.0, -never, 10), MaxRunLength, false},
        {"positive h- stops at once", schemeOf(0.3, 0.3, 5, 0.5, never, 0.5, 1e-300, 0), 1, false},
        {"theta one: every trial succeeds", schemeOf(1.0, 1.0, 5, 4.5, 2.0, 0.0, -1.0, 5), 5, false},
        {"theta above one", schemeOf(7.5, 7.5, 5, 4.5, 2.0, 0.0, -1.0, 5), 5, false},
        {"negative theta: no trial succeeds", schemeOf(-1.0, -1.0, 3, 1.0, 1.0, 0.25, -1.0, 2), 5, false},
        {"first success right after the change", schemeOf(0.0, 1.0, 1, 0.5, 0.0, 0.0, -never, 7), 8, false},
        {"tau zero uses theta after at once", schemeOf(0.0, 1.0, 1, 0.5, 0.0, 0.0, -never, 0), 1, false},
        {"negative tau uses theta after at once", schemeOf(0.0, 1.0, 1, 0.5, 0.0, 0.0, -never, -40), 1, false},
        {"change at the cut-off never happens", schemeOf(0.0, 1.0, 1, 0.5, 0.0, 0.0, -never, 5000), MaxRunLength, true},
        {"tau beyond the cut-off", schemeOf(0.0, 1.0, 1, 0.5, 0.0, 0.0, -never, 6000), MaxRunLength, true},
    };
    for (const Row& row : rows) {
        const StoppingTimeDistribution d = computed(row.p);
        // The whole vector is checked, so probability placed at a wrong time is caught even if the
        // right time also holds 1.
        for (std::int32_t t = 1; t <= MaxRunLength; ++t) {
            ASSERT_EQ(stopAt(d, t), t == row.stopTime ? 1.0 : 0.0) << row.name << ", t " << t;
        }
        EXPECT_EQ(d.censored, row.censored ? 1.0 : 0.0) << row.name;
        const OperatingCharacteristics c = operatingCharacteristics(d, row.p.tau);
        // An alarm is false only if it comes strictly before tau. One at tau itself counts as a
        // delay of 0.
        const bool falseAlarm = row.stopTime < row.p.tau;
        EXPECT_EQ(c.pfa.value, falseAlarm ? 1.0 : 0.0) << row.name;
        EXPECT_EQ(c.cedDefined, !falseAlarm) << row.name;
        if (!falseAlarm) {
            // The delay is measured from tau even when tau is negative: the row with tau -40 stops
            // at 1 and has a delay of 41. The row with tau 6000 is cut off at 5000, which lies
            // before tau, so it is a false alarm and has no delay at all.
            EXPECT_EQ(c.ced.value, row.stopTime - row.p.tau) << row.name;
        }
    }
}

// With whole K and h the first observation alarms exactly when x lies beyond a whole bound, so
// P(T = 1) is a binomial tail, however small.
TEST(ExactStoppingTime, FirstObservationAlarmsWithTheBinomialTail) {
    // The two bounds follow from the scheme: with K+ = 20 and h+ = 10 the first S+ is x - 20 and
    // passes 10 from x = 31 on, and with K- = 80 and h- = -10 the first S- is x - 80 and falls
    // below -10 for x below 70. A bound of 0, or one above the number of trials, means that side
    // cannot alarm at the first observation.
    struct Row {
        std::int32_t trials;
        double theta;  // a multiple of 2^-24, used exactly
        double kPlus, hPlus, kMinus, hMinus;
        std::int64_t alarmsFrom;   // x >= alarmsFrom alarms by S+
        std::int64_t alarmsBelow;  // x < alarmsBelow alarms by S-
    };
    const Row rows[] = {
        {100, 0.0625, 20, 10, -1, -1, 31, 0},
        {100, 0.9375, 200, 1, 80, -10, 101, 70},
        {1000, 0.5, 550, 50, 450, -50, 601, 400},
        {20, 0.25, 3, 4, 3, -2, 8, 1},
    };
    for (const Row& row : rows) {
        const StoppingTimeDistribution d =
            computed(schemeOf(row.theta, row.theta, row.trials, row.kPlus, row.hPlus, row.kMinus, row.hMinus, 1));
        const Extended p = row.theta;
        Extended tail = 0;
        for (std::int64_t x = 0; x <= row.trials; ++x) {
            // Adds the two tails together. They never overlap in these rows, so no outcome is
            // counted twice.
            if (x >= row.alarmsFrom || x < row.alarmsBelow) tail += directBinomial(row.trials, x, p, 1 - p);
        }
        const std::string name = std::to_string(row.trials) + " trials, theta " + std::to_string(row.theta);
        // The tolerance is relative and there is no floor, so a tail that is very small has to be
        // right in its leading digits and not just close to 0.
        expectClose(stopAt(d, 1), tail, 1e-13, name);
    }
}

// One trial per observation, an alarm at the first success (K+ = 1/2, h+ = 1/4), the lower sum
// held at 0 (K- = -1): T is the first success, with probability p0 up to tau and p1 after it.
TEST(ExactStoppingTime, FirstSuccessIsGeometricAcrossTheChangeAndTheCutOff) {
    // The success probabilities before and after the change, and the last observation that still
    // uses the first of them.
    struct Row {
        double p0;
        double p1;
        std::int32_t tau;
    };
    // Probabilities that are multiples of 2^-24 are used exactly by the simulation.
    const Row rows[] = {{0.25, 0.5, 1},        {0.125, 0.375, 10}, {0.0625, 0.25, 50},
                        {0.03125, 0.0625, 50}, {0.25, 0.5, 0},     {0.0009765625, 0.001953125, 10}};
    for (const Row& row : rows) {
        // Nothing may be left out here: the expected values fall with every observation and are
        // compared relatively down to 1e-300, far below what a positive tolerance would keep.
        const StoppingTimeDistribution d =
            computed(schemeOf(row.p0, row.p1, 1, 0.5, 0.25, -1.0, -1.0, row.tau), keepingEveryTransition());
        const std::string name =
            "p0 " + std::to_string(row.p0) + ", p1 " + std::to_string(row.p1) + ", tau " + std::to_string(row.tau);
        const Extended q0 = 1 - static_cast<Extended>(row.p0);
        const Extended q1 = 1 - static_cast<Extended>(row.p1);
        // A tau of 0 or less means that no observation uses p0. Without the clamp a negative tau
        // would give the survival below a negative exponent.
        const std::int32_t before = std::max(row.tau, 0);
        // P(no success in observations 1 .. t)
        const auto survival = [&](std::int32_t t) {
            // Splits the t observations at the change. With p0 = 1/8, p1 = 3/8 and tau = 10,
            // survival(12) is (7/8)^10 * (5/8)^2.
            const std::int32_t k = std::min(t, before);
            return std::pow(q0, static_cast<Extended>(k)) * std::pow(q1, static_cast<Extended>(t - k));
        };
        // The loop leaves out the last time, since P(T = 5000) has another form: a run that
        // reaches observation 5000 stops there with or without a success. Its probability is
        // therefore the survival up to 4999, with no factor p.
        for (std::int32_t t = 1; t < MaxRunLength; ++t) {
            const Extended p = t <= row.tau ? row.p0 : row.p1;
            expectClose(stopAt(d, t), survival(t - 1) * p, 2e-12, name + ", P(T = " + std::to_string(t) + ")", 1e-300);
        }
        expectClose(stopAt(d, MaxRunLength), survival(MaxRunLength - 1), 2e-12, name + ", P(T = 5000)", 1e-300);
        expectClose(d.censored, survival(MaxRunLength), 2e-12, name + ", censored", 1e-300);

        const OperatingCharacteristics c = operatingCharacteristics(d, row.tau);
        // The mean of a geometric time that is cut off after N = 5000 - before observations: the
        // sum of q1^j for j from 0 to N - 1, which is (1 - q1^N) / p1.
        const Extended truncatedMean = (1 - std::pow(q1, static_cast<Extended>(MaxRunLength - before))) / row.p1;
        if (row.tau >= 1) {
            // A false alarm needs a success among the tau - 1 observations before tau. With tau =
            // 1 there are none, and the expected value is exactly 0.
            expectClose(c.pfa.value, 1 - std::pow(q0, static_cast<Extended>(row.tau - 1)), 1e-12, name + ", PFA",
                        1e-300);
            // Given that no alarm came before tau, observation tau still uses p0. It alarms with
            // delay 0, or fails with probability q0 and leaves the truncated mean to come. For p0
            // = 1/4, p1 = 1/2 and tau = 1 this is 0.75 * 2 = 1.5.
            expectClose(c.ced.value, q0 * truncatedMean, 1e-12, name + ", CED");
        } else {
            EXPECT_EQ(c.pfa.value, 0.0) << name;
            // With tau = 0 the first observation already uses p1, so there is no factor q0, and
            // the delay is the stopping time less tau.
            expectClose(c.ced.value, truncatedMean - row.tau, 1e-12, name + ", CED");
        }
    }
}

// Expected time for the walk Y -> Y + 1 (probability p), Y -> max(Y - 1, 0) (else) from 0 to a:
// the sum over k < a of the expected passage from k to k + 1, m_k = 1/p + (q/p) m_(k-1).
Extended averageRunLength(Extended p, int a) {
    const Extended q = 1 - p;
    // The general formula divides by p - q, so the symmetric walk has its own: for p = 1/2 and a =
    // 6 it gives 6 * 7 = 42. The exact comparison is enough because the probabilities passed in
    // are short binary fractions.
    if (p == q) return a * (a + 1) / (2 * p);
    const Extended r = q / p;
    // The closed form of the sum of the passages. For p = 1/4 and a = 3 the passages are 4, 4 + 3
    // * 4 = 16 and 4 + 3 * 16 = 52, together 72, and the formula gives (3 - 3 * 13) / (-1/2) = 72.
    return (a - r * (1 - std::pow(r, static_cast<Extended>(a))) / (1 - r)) / (p - q);
}

// Bernoulli observations with K = 1/2: twice the active sum is that walk, its alarm the passage
// above 2h; the other sum is held at 0. The cut-off at 5000 is far beyond these means.
TEST(ExactStoppingTime, AverageRunLengthOfTheBernoulliSchemeWithHalfReference) {
    struct Row {
        bool upper;
        double theta;
        double h;
        // An alarm needs a value strictly above the limit. For h = 2.5 the walk must pass 5 and a
        // is 6, for h = 1.25 it must pass 2.5 and a is 3, and for h = 0.25 a single step is
        // enough.
        int levels;  // a: the first value of 2 |S| above 2h
    };
    const Row rows[] = {{true, 0.5, 2.5, 6},   {true, 0.25, 1.0, 3},    {true, 0.25, 1.25, 3},
                        {true, 0.75, 2.5, 6},  {true, 0.625, 7.0, 15},  {false, 0.5, 2.5, 6},
                        {false, 0.75, 1.0, 3}, {false, 0.375, 4.5, 10}, {false, 0.5, 0.25, 1}};
    for (const Row& row : rows) {
        // The side under test gets K = 1/2. For the upper one, K- = -1 makes S- rise by at least 1
        // and be clipped to 0. For the lower one, K+ = 2 is more than a single trial can bring, so
        // S+ stays at 0.
        const SimulationParameters p = row.upper ? schemeOf(row.theta, row.theta, 1, 0.5, row.h, -1.0, -1.0, 0)
                                                 : schemeOf(row.theta, row.theta, 1, 2.0, 1.0, 0.5, -row.h, 0);
        const StoppingTimeDistribution d = computed(p);
        const std::string name = std::string(row.upper ? "upper" : "lower") + " sum, theta " +
                                 std::to_string(row.theta) + ", h " + std::to_string(row.h);
        // The lower sum moves towards its limit when the trial fails, so its walk steps up with
        // probability 1 - theta.
        const Extended up = row.upper ? row.theta : 1 - static_cast<Extended>(row.theta);
        const OperatingCharacteristics c = operatingCharacteristics(d, 0);
        // With tau 0 the delay given no false alarm is the stopping time itself, so the CED is the
        // average run length. The chain uses its default tolerance here, which has to be fine
        // enough for a relative 1e-12.
        expectClose(c.ced.value, averageRunLength(up, row.levels), 1e-12, name);
        EXPECT_EQ(d.statePairs, row.levels) << name << ": the values 0 .. a - 1 of the walk, once each";
        // The other sum never alarms, so the chain is the walk alone.
        EXPECT_EQ(d.upperSideInert, !row.upper) << name;
        EXPECT_EQ(d.lowerSideInert, row.upper) << name;
    }
}

// Every sequence of trial outcomes of a tiny design, observation by observation up to a horizon,
// with the sums updated by cusumStep: P(T = t) for every t up to the horizon, the probability of
// running past it, and the pairs of sums without an alarm that occur.
struct Enumeration {
    // Entry t - 1 holds P(T = t). The three fields are filled along one recursion, and the pairs
    // are kept as bit patterns so that sums which differ by one rounding count as different.
    std::vector<Extended> stop;
    Extended beyondHorizon = 0;
    std::set<std::pair<std::uint64_t, std::uint64_t>> pairs;
};

// p0 and p1 are the effective probabilities of the generator and not the thetas of p, because a
// decimal theta is not a multiple of 2^-24 and the chain uses the effective value.
struct EnumeratedDesign {
    SimulationParameters p;
    std::int32_t horizon;
    Extended p0;
    Extended p1;
};

// A depth-first walk over the outcomes: each call handles one observation and calls itself for
// every outcome without an alarm, handing on the sums and the probability of the path so far. The
// work grows as 2^(trials * horizon): one trial over 16 observations gives up to 65536 paths,
// three trials over 6 give up to 262144.
void enumerate(const EnumeratedDesign& d, std::int32_t t, double sPlus, double sMinus, Extended probability,
               Enumeration& e) {
    // A path that gets past the horizon is still running. Its mass is set aside, so a horizon that
    // was chosen too short becomes visible to the caller.
    if (t > d.horizon) {
        e.beyondHorizon += probability;
        return;
    }
    // The same rule as in the simulation of the change: observation tau still has the first
    // probability, tau + 1 the second.
    const Extended p = t <= d.p.tau ? d.p0 : d.p1;
    const std::uint32_t patterns = 1u << d.p.trials;
    for (std::uint32_t pattern = 0; pattern < patterns; ++pattern) {
        Extended sequence = probability;
        // Bit number trial of the pattern says whether that trial succeeded. Pattern 5 with three
        // trials is success, failure, success, and multiplies the path by p * (1 - p) * p. Going
        // through patterns and not through counts means that no binomial coefficient enters.
        for (std::int32_t trial = 0; trial < d.p.trials; ++trial) sequence *= (pattern >> trial & 1u) ? p : 1 - p;
        const double successes = std::popcount(pattern);
        double plus = cusumStep(successes, d.p.kPlus, sPlus, true);
        // Each sum is clipped at 0 before it is compared with its limit and handed on, as in
        // reachablePairs below. The rounding comes from cusumStep, which is what makes the bit
        // patterns comparable with the chain's.
        if (plus < 0.0) plus = 0.0;
        double minus = cusumStep(successes, d.p.kMinus, sMinus, false);
        if (minus > 0.0) minus = 0.0;
        // Strict on both sides, so a sum equal to its limit goes on. One alarm ends the path,
        // whichever side raises it, and its whole mass goes to this observation.
        if (plus > d.p.hPlus || minus < d.p.hMinus) {
            e.stop[static_cast<std::size_t>(t - 1)] += sequence;
        } else {
            // A pair is noted only when the run goes on from it. The pair before the first
            // observation never passes here and has to be put in by the caller.
            e.pairs.emplace(std::bit_cast<std::uint64_t>(plus), std::bit_cast<std::uint64_t>(minus));
            enumerate(d, t + 1, plus, minus, sequence, e);
        }
    }
}

TEST(ExactStoppingTime, AgreesWithEveryTrialSequenceOfTinyDesigns) {
    struct Row {
        const char* name;
        SimulationParameters p;
        std::int32_t horizon;
        // In the row with K+ = 0.7, K- = 1.3 and limits of 1.1 on each side, S+ - S- grows by at
        // least 0.6 each time while a run without an alarm keeps it at 2.2 or less. Four
        // observations would need 2.4, so such a run is over well within its horizon of 8.
        bool bounded;  // every run alarms within the horizon
    };
    // With K- above K+, S+ - S- grows by at least K- - K+ at every observation, so every run
    // alarms within a few observations and the enumeration is complete.
    const Row rows[] = {
        {"n 1, dyadic K", schemeOf(0.3, 0.6, 1, 0.5, 1.2, 0.5, -1.2, 3), 16, false},
        {"n 2, decimal K", schemeOf(0.1, 0.7, 2, 0.7, 1.1, 1.3, -1.1, 2), 8, true},
        {"n 2, decimal K, unbounded", schemeOf(0.35, 0.2, 2, 1.1, 0.9, 0.9, -0.9, 4), 8, false},
        {"n 3, decimal K, tau 1", schemeOf(0.3, 0.45, 3, 1.9, 0.6, 1.1, -0.6, 1), 6, false},
        {"n 2, decimal K, bounded", schemeOf(0.25, 0.55, 2, 0.7, 2.3, 1.6, -2.2, 3), 7, true},
        {"n 3, decimal K, bounded", schemeOf(0.15, 0.35, 3, 1.1, 1.5, 2.05, -1.5, 2), 5, true},
    };
    for (const Row& row : rows) {
        // The probabilities come from the plain count of generator states, not from
        // successThreshold, so a wrong threshold cannot hide by appearing on both sides of the
        // comparison.
        const EnumeratedDesign design{row.p, row.horizon,
                                      static_cast<Extended>(countSucceedingStates(row.p.thetaBefore)) / RandomPeriod,
                                      static_cast<Extended>(countSucceedingStates(row.p.thetaAfter)) / RandomPeriod};
        Enumeration e;
        e.stop.assign(static_cast<std::size_t>(row.horizon), 0);
        // The chain counts its starting pair among the pairs, so it is added here by hand. Without
        // it the equality of the counts further down would be off by one unless some path returned
        // to exactly (0, 0).
        e.pairs.emplace(std::bit_cast<std::uint64_t>(0.0), std::bit_cast<std::uint64_t>(0.0));
        enumerate(design, 1, 0.0, 0.0, 1, e);

        const StoppingTimeDistribution d = computed(row.p, keepingEveryTransition());
        for (std::int32_t t = 1; t <= row.horizon; ++t) {
            expectClose(stopAt(d, t), e.stop[static_cast<std::size_t>(t - 1)], 1e-13,
                        std::string(row.name) + ", P(T = " + std::to_string(t) + ")", 1e-16);
        }
        const OperatingCharacteristics c = operatingCharacteristics(d, row.p.tau);
        Extended pfa = 0;
        // Times strictly before tau, the same rule as for the chain's own PFA. With tau = 1 the
        // loop does not run.
        for (std::int32_t t = 1; t < row.p.tau; ++t) pfa += e.stop[static_cast<std::size_t>(t - 1)];
        expectClose(c.pfa.value, pfa, 1e-13, std::string(row.name) + ", PFA", 1e-16);
        // An exact comparison with 0 works because nothing is ever added when no path gets past
        // the horizon. It also checks the row's own claim, on which the choice of branch below
        // depends.
        ASSERT_EQ(e.beyondHorizon == 0, row.bounded) << row.name;
        if (row.bounded) {
            Extended delay = 0;
            for (std::int32_t t = row.p.tau; t <= row.horizon; ++t) {
                // The term for t = tau adds 0, since an alarm there has no delay. Dividing by 1 -
                // pfa afterwards gives the mean over the runs that reached tau.
                delay += (t - row.p.tau) * e.stop[static_cast<std::size_t>(t - 1)];
            }
            expectClose(c.ced.value, delay / (1 - pfa), 1e-13, std::string(row.name) + ", CED");
            EXPECT_EQ(d.censored, 0.0) << row.name;
            // Equality can be asked only where the enumeration is complete. In the other branch
            // the chain runs on past the horizon and may meet further pairs, so it must have at
            // least as many.
            EXPECT_EQ(d.statePairs, static_cast<std::int64_t>(e.pairs.size())) << row.name;
        } else {
            EXPECT_GE(d.statePairs, static_cast<std::int64_t>(e.pairs.size())) << row.name;
        }
    }
}

// The pairs without an alarm reached after observations 1 .. MaxRunLength - 1, level by level,
// as a plain set of pairs of doubles.
std::set<std::pair<double, double>> reachablePairs(const SimulationParameters& p) {
    // The set holds what was met at any observation, and level what was met first at the last one.
    // As the steps from a pair do not depend on the observation, a pair is expanded just once, and
    // the search ends early when a level brings nothing new.
    std::set<std::pair<double, double>> seen{{0.0, 0.0}};
    std::vector<std::pair<double, double>> level{{0.0, 0.0}};
    for (std::int32_t t = 1; t < MaxRunLength && !level.empty(); ++t) {
        std::vector<std::pair<double, double>> next;
        for (const auto& [sPlus, sMinus] : level) {
            // Every number of successes is taken as possible, whatever its probability, so this is
            // what can be reached at all and not what is reached with a mass that a double can
            // hold.
            for (std::int32_t x = 0; x <= p.trials; ++x) {
                const double plus = std::max(cusumStep(x, p.kPlus, sPlus, true), 0.0);
                const double minus = std::min(cusumStep(x, p.kMinus, sMinus, false), 0.0);
                // The same strict comparison as in the enumeration. A pair that alarms is not part
                // of the set and leads nowhere.
                if (plus > p.hPlus || minus < p.hMinus) continue;
                // emplace says whether the pair is new. Only new ones go to the next level, which
                // keeps the loop from going round among pairs already known.
                if (seen.emplace(plus, minus).second) next.emplace_back(plus, minus);
            }
        }
        level = std::move(next);
    }
    return seen;
}

TEST(ExactStoppingTime, KeepsEveryReachablePairOfDoublesApart) {
    // Sums of x - 0.7 or x - 1.3 round differently along different paths to the same decimal.
    const SimulationParameters designs[] = {
        schemeOf(0.5, 0.5, 1, 0.7, 1.3, -1.0, -1.0, 10),
        schemeOf(0.3, 0.5, 2, 0.7, 1.6, 1.3, -1.6, 10),
        schemeOf(0.1, 0.15, 20, 2.75, 6.5, 1.25, -6.5, 50),
    };
    // In the last two every reachable pair is reached with a mass that a double holds.
    for (const SimulationParameters& p : {designs[1], designs[2]}) {
        const auto expected = static_cast<std::int64_t>(reachablePairs(p).size());
        EXPECT_EQ(computed(p, keepingEveryTransition()).statePairs, expected)
            << "K+ " << p.kPlus << ", K- " << p.kMinus;
    }
    // The first has pairs that differ only by rounding, and the chain keeps them apart; some of
    // its pairs are reached only along paths of more than a thousand halvings of the mass.
    std::set<std::pair<long long, long long>> rounded;
    // Rounding to nine decimals puts sums that differ by a few units in their last place into the
    // same class. If the chain merged such sums, it could not have more pairs than there are
    // classes.
    const auto pairs = reachablePairs(designs[0]);
    for (const auto& [plus, minus] : pairs) rounded.emplace(std::llround(plus * 1e9), std::llround(minus * 1e9));
    const std::int64_t made = computed(designs[0], keepingEveryTransition()).statePairs;
    EXPECT_GT(made, static_cast<std::int64_t>(rounded.size()));
    // An upper bound and not an equality, because with a success probability of one half the mass
    // of a path halves at each observation, and after more than 1074 halvings it is below the
    // smallest positive double. A pair reached along such paths alone never gets any mass.
    EXPECT_LE(made, static_cast<std::int64_t>(pairs.size()));
}

// Designs whose sums take many rounding variants, with both sides live, one side that cannot
// alarm, and a change point late in the run.
const SimulationParameters BoundedDesigns[] = {
    schemeOf(0.1, 0.15, 20, 2.75, 6.5, 1.25, -6.5, 50),
    schemeOf(0.3, 0.5, 5, 1.9, 3.1, 1.1, -2.9, 10),
    schemeOf(0.1, 0.2, 20, 2.7, 4.3, 1.3, -1e300, 10),
    schemeOf(0.1, 0.15, 20, 2.75, 6.5, 1.25, -6.5, 300),
};

// Tests that the intervals are true and that they are useful. The chain with tolerance 0 gives the
// figure that has to lie inside, and the default tolerance must also give narrow intervals.
TEST(ExactStoppingTime, TheBoundsHoldTheFiguresOfTheChainThatKeepsEveryTransition) {
    for (const SimulationParameters& p : BoundedDesigns) {
        // Computed once per design and used for all three tolerances, since it is the most
        // expensive chain of the comparison.
        const StoppingTimeDistribution everything = computed(p, keepingEveryTransition());
        const OperatingCharacteristics all = operatingCharacteristics(everything, p.tau);
        for (const double tolerance : {DefaultTolerance, 1e-12, 1e-6}) {
            ChainSettings settings;
            settings.tolerance = tolerance;
            const StoppingTimeDistribution d = computed(p, settings);
            const OperatingCharacteristics c = operatingCharacteristics(d, p.tau);
            const std::string name = "K+ " + std::to_string(p.kPlus) + ", tolerance " + std::to_string(tolerance);
            // Both the reference figure and the chain's own value must lie between low and high.
            // An interval that holds the truth but not the printed value would be wrong as well.
            const auto holds = [&](const Bounded& b, double truth, const char* what) {
                EXPECT_LE(b.low, truth) << name << ", " << what;
                EXPECT_GE(b.high, truth) << name << ", " << what;
                EXPECT_LE(b.low, b.value) << name << ", " << what;
                EXPECT_GE(b.high, b.value) << name << ", " << what;
            };
            holds(c.pfa, all.pfa.value, "PFA");
            holds(c.censored, all.censored.value, "censored");
            // Whether the delay is defined must not depend on the tolerance. The test stops here
            // otherwise, as the bounds of an undefined CED mean nothing.
            ASSERT_EQ(c.cedDefined, all.cedDefined) << name;
            holds(c.ced, all.ced.value, "CED");
            // Without a limit on their width, endlessly wide intervals would pass the checks
            // above. The wider tolerances are exempt, since they are meant to give up precision.
            if (tolerance == DefaultTolerance) {
                EXPECT_LE(c.pfa.error(), 1e-10) << name;
                EXPECT_LE(c.censored.error(), 1e-10) << name;
                // The error is measured against the CED itself, but against 1 when the CED is
                // smaller, so a delay near 0 is not held to a vanishing bound.
                EXPECT_LE(c.ced.error(), 1e-8 * std::max(1.0, c.ced.value)) << name;
                EXPECT_LE(d.statePairs, everything.statePairs) << name;
            }
        }
    }
}

// The figures are compared for equality and not within a tolerance. Floating-point sums depend on
// the order of addition, so this holds only as long as the order of summation does not depend on
// how the work was shared out among the threads.
TEST(ExactStoppingTime, EveryThreadCountGivesTheSameFigures) {
    // A small chain, one of many transitions per pair and one of many pairs: between them, on
    // more than one thread, the blocks of sources file their sums by range of targets and find
    // new sums on the threads, and some block's table of new sums grows.
    const SimulationParameters designs[] = {
        schemeOf(0.1, 0.2, 10, 1.3, 3.1, 0.7, -3.3, 20),
        schemeOf(0.3, 0.4, 100, 32.3, 12.1, 27.7, -12.1, 50),
        schemeOf(0.02, 0.04, 50, 1.4, 4.5, 0.6, -6.3, 200),
    };
    for (const SimulationParameters& p : designs) {
        ChainSettings settings;
        // The reference is computed before the loop changes settings.threads, with the default
        // settings.
        const StoppingTimeDistribution one = computed(p, settings);
        for (const int threads : {2, 3, 8}) {
            settings.threads = threads;
            const StoppingTimeDistribution d = computed(p, settings);
            const std::string name = "N " + std::to_string(p.trials) + ", " + std::to_string(threads) + " threads";
            EXPECT_EQ(d.stopProbability, one.stopProbability) << name;
            EXPECT_EQ(d.censored, one.censored) << name;
            // The terms that feed the error bounds must agree too, because a bound that changed
            // with the thread count would change the report even where the figures agree.
            EXPECT_EQ(d.unknownMass, one.unknownMass) << name;
            EXPECT_EQ(d.relativeRounding, one.relativeRounding) << name;
            EXPECT_EQ(d.statePairs, one.statePairs) << name;
            EXPECT_EQ(d.pairStorageBytes, one.pairStorageBytes) << name;
        }
    }
}

TEST(ExactStoppingTime, StopsWhereTheChainOutgrowsItsMemory) {
    const SimulationParameters p = schemeOf(0.1, 0.2, 10, 1.3, 3.1, 0.7, -3.3, 20);
    const StoppingTimeDistribution full = computed(p);
    ChainSettings settings;
    // Half of what the full run took is enough for the chain to get going but not to finish, which
    // the bounds on observations and pairs below confirm from both sides.
    settings.maxMemoryBytes = full.memoryBytes / 2;
    // Called directly, since computed() would record a failure for the very status that is
    // expected here.
    const StoppingTimeDistribution cut = exactStoppingTime(p, settings, {});
    EXPECT_EQ(cut.status, ChainStatus::OutOfMemory);
    EXPECT_GT(cut.observations, 1);
    EXPECT_LT(cut.observations, full.observations);
    EXPECT_GT(cut.statePairs, 1);
    EXPECT_LT(cut.statePairs, full.statePairs);
    // Mass was still running when the chain stopped, so the distribution is incomplete. This
    // figure is what the message about the memory limit reports.
    EXPECT_GT(cut.liveMassAtStop, 0.0);
    EXPECT_GE(cut.memoryBytes, settings.maxMemoryBytes);

    // A limit equal to what the chain needs must be enough: the comparison with the limit may not
    // be off by one in the wrong direction.
    settings.maxMemoryBytes = full.memoryBytes;
    const StoppingTimeDistribution justEnough = computed(p, settings);
    EXPECT_EQ(justEnough.stopProbability, full.stopProbability);
    // Eight threads keep more working sums than one: within the memory of one, the chain is
    // stepped again on one.
    settings.threads = 8;
    const StoppingTimeDistribution onEight = computed(p, settings);
    EXPECT_EQ(onEight.stopProbability, full.stopProbability);
    // Equal memory, and not just equal probabilities, shows that the result comes from the run on
    // one thread.
    EXPECT_EQ(onEight.memoryBytes, full.memoryBytes);
}

TEST(ExactStoppingTime, ReportsProgressAtEveryObservation) {
    std::vector<ChainProgress> reports;
    exactStoppingTime(schemeOf(0.25, 0.5, 1, 0.5, 2.5, -1.0, -1.0, 10), keepingEveryTransition(),
                      [&reports](const ChainProgress& where) { reports.push_back(where); });
    // One report fewer than there are observations: the last one, at 5000, brings none. The
    // reports carry the numbers 1 to 4999 in order.
    ASSERT_EQ(reports.size(), static_cast<std::size_t>(MaxRunLength - 1));
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].observation, static_cast<std::int32_t>(i + 1));
        EXPECT_LE(reports[i].livePairs, reports[i].statePairs);
        if (i > 0) {
            // Runs only ever leave the chain by an alarm, so the live mass may stay or fall
            // between two reports but never grow.
            EXPECT_LE(reports[i].liveMass, reports[i - 1].liveMass);
        }
    }
    // With K+ = 1/2 and h+ = 2.5 the upper sum takes the values 0, 0.5, 1, 1.5, 2 and 2.5, the
    // last being equal to the limit and no alarm, while the lower sum stays at 0.
    EXPECT_EQ(reports.back().statePairs, 6);
}

TEST(ComputedOutcome, TellsOfEachStageAsItBegins) {
    Design design;
    design.parameters = schemeOf(0.1, 0.2, 10, 1.3, 3.1, 0.7, -3.3, 20);
    // The same design with and without a search for h+, since the search adds a stage in front and
    // must leave the order of the others as it is.
    for (const SolvedLimit solve : {SolvedLimit::None, SolvedLimit::Upper}) {
        ComputeSettings settings;
        settings.solve = solve;
        settings.targetValue = 50.0;
        std::vector<ComputeProgress> reports;
        const DesignOutcome outcome =
            computedOutcome(design, settings, [&reports](const ComputeProgress& where) { reports.push_back(where); });
        ASSERT_EQ(outcome.status, OutcomeStatus::Computed);
        // At least the start of the chain, one observation and the run lengths. The check also
        // keeps the access to the last report but one, further down, inside the vector.
        ASSERT_GE(reports.size(), 3U);
        // A cursor that moves through the reports in the order in which the stages must come. The
        // checks below depend on it standing at the first report not yet looked at.
        std::size_t next = 0;
        if (solve != SolvedLimit::None) {
            EXPECT_EQ(reports[next++].stage, ComputeStage::SolvingLimit);
        }
        // The chain begins, then tells of each observation it steps.
        EXPECT_EQ(reports[next].stage, ComputeStage::SteppingChain);
        // The report with observation 0 marks the beginning of the chain, before any step. The
        // loop that follows compares each report with the one before it and needs this as its
        // start.
        EXPECT_EQ(reports[next++].chain.observation, 0);
        // Stops one short of the end, because the last report belongs to the run lengths and is
        // checked on its own.
        for (; next + 1 < reports.size(); ++next) {
            EXPECT_EQ(reports[next].stage, ComputeStage::SteppingChain);
            EXPECT_EQ(reports[next].chain.observation, reports[next - 1].chain.observation + 1);
        }
        EXPECT_EQ(reports.back().stage, ComputeStage::RunLengths);
        // The last report but one is the chain's final step, and it must name as many observations
        // as the finished distribution says were stepped.
        EXPECT_EQ(reports[reports.size() - 2].chain.observation, outcome.distribution.observations);
    }
}

TEST(MemoryShares, ATaskWaitsUntilTheOthersHaveGivenBackItsShare) {
    // The numbers are chosen so that two shares of 60 do not fit in 100 together, while 60 and 40
    // do.
    MemoryShares memory(100);
    std::binary_semaphore taken(0);
    std::binary_semaphore giveBack(0);
    // The first thread takes its share, signals that it has it and then keeps it until told.
    // Without the first semaphore the second thread might come first, and the test would say
    // nothing about waiting.
    std::thread first([&] {
        const MemoryShares::Hold hold = memory.take(60);
        taken.release();
        giveBack.acquire();
    });
    taken.acquire();
    std::atomic<bool> secondRan{false};
    // Asks for 60 while 40 are left, so take() has to block. The flag is set only after take() has
    // returned and is atomic because the test reads it from another thread.
    std::thread second([&] {
        const MemoryShares::Hold hold = memory.take(60);
        secondRan = true;
    });
    // What is left is enough for a share of 40, not of 60.
    { const MemoryShares::Hold small = memory.take(40); }
    // Gives a share wrongly granted the time to show itself. A slow start of the second thread
    // cannot make the test fail, since the flag is then false as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(secondRan);
    giveBack.release();
    // Both threads have ended before the flag is read again, so the last check does not depend on
    // timing.
    first.join();
    second.join();
    EXPECT_TRUE(secondRan);
    // A share larger than the whole takes the whole, once it is free.
    { const MemoryShares::Hold all = memory.take(1000); }
    { const MemoryShares::Hold again = memory.take(100); }
}

TEST(ComputedSweep, RowsUnderASmallMemoryLimitHaveTheRunLengthsOfTheirDesignAlone) {
    // The in-control chain of these designs takes some 30000 pairs, more than 16 MiB holds.
    std::vector<Design> designs;
    // Two designs that differ in h+ alone, so the sweep has two chains that compete for the memory
    // at the same time.
    for (const double h : {4.5, 4.9}) designs.push_back({schemeOf(0.02, 0.04, 50, 1.4, h, 0.6, -6.3, 200)});
    ComputeSettings small;
    small.chain.threads = 2;
    // Shifting by 20 turns MiB into bytes: 64 MiB here, and below, by 30, 8 GiB for the run that
    // is not to be held short. The two settings share the thread count, so the memory is the only
    // difference between them.
    small.chain.maxMemoryBytes = std::int64_t{64} << 20;
    ComputeSettings roomy = small;
    roomy.chain.maxMemoryBytes = std::int64_t{8} << 30;
    const std::vector<DesignOutcome> rows = computedSweep(designs, small, {});
    ASSERT_EQ(rows.size(), designs.size());
    for (std::size_t i = 0; i < designs.size(); ++i) {
        // Each design is computed twice on its own: under the same small limit, for equality with
        // its row of the sweep, and with ample memory, for the figure that the widened interval
        // still has to contain.
        const DesignOutcome alone = computedOutcome(designs[i], small, {});
        const DesignOutcome whole = computedOutcome(designs[i], roomy, {});
        ASSERT_EQ(rows[i].status, OutcomeStatus::Computed) << i;
        ASSERT_EQ(alone.status, OutcomeStatus::Computed) << i;
        const RunLength& row = rows[i].runLengths.inControl;
        const RunLength& held = alone.runLengths.inControl;
        // Makes sure the small limit has an effect. If the chain fitted after all, the comparisons
        // below would hold trivially and test nothing.
        EXPECT_TRUE(held.heldShort) << i;
        EXPECT_FALSE(whole.runLengths.inControl.heldShort) << i;
        EXPECT_EQ(row.pairs, held.pairs) << i;
        // Exact equality, bounds included: how much memory other rows take at the time may delay a
        // row but not change its figures.
        EXPECT_EQ(row.arl.value, held.arl.value) << i;
        EXPECT_EQ(row.arl.low, held.arl.low) << i;
        EXPECT_EQ(row.arl.high, held.arl.high) << i;
        EXPECT_EQ(rows[i].runLengths.outOfControl.arl.value, alone.runLengths.outOfControl.arl.value) << i;
        // Held short, the interval widens and still holds the figure of the whole chain.
        const double figure = whole.runLengths.inControl.arl.value;
        EXPECT_LE(held.arl.low, figure) << i;
        EXPECT_GE(held.arl.high, figure) << i;
        // Stopping the growth of the chain must cost something visible. An interval that stayed
        // equally narrow would claim a precision that the smaller chain does not have.
        EXPECT_GT(held.arl.error(), whole.runLengths.inControl.arl.error()) << i;
    }
}

TEST(ExactStoppingTime, ASumLeavingTheDoubleRangeIsTheFatalOverflow) {
    // S+ = 1.7e308 after the first observation, beyond the double range after the second.
    const SimulationParameters p = schemeOf(0.5, 0.5, 0, -1.7e308, 1.79e308, -1.0, -1.0, 1);
    // Written out as try and catch because the fields of the exception are checked, which
    // EXPECT_THROW does not allow. The first sum, 1.7e308, is below h+ = 1.79e308 and raises no
    // alarm, so the second step is reached, where 3.4e308 would be needed and the largest double
    // is about 1.8e308.
    try {
        exactStoppingTime(p, ChainSettings{}, {});
        ADD_FAILURE() << "no fatal condition";
    } catch (const FatalCondition& fatal) {
        EXPECT_EQ(fatal.number, ErrorNumber::Overflow);
        EXPECT_EQ(fatal.site, FaultSite::UpperSum);
    }
}

// The views point to the characters and not into the vector of pointers, so a temporary vector may
// be passed in. The texts themselves have to outlive the views, which string literals do.
std::vector<std::string_view> words(const std::vector<const char*>& texts) { return {texts.begin(), texts.end()}; }

// A full command with each option followed by its value as a separate entry. Tests below rely on
// this layout: --h-plus stands at entries 8 and 9, --tau and its value are the last two, and
// options are found by stepping two at a time.
const std::vector<const char*> CompleteCommand{"--theta-before", "0.1", "--theta-after", "0.3", "--trials",  "20",
                                               "--k-plus",       "3",   "--h-plus",      "4",   "--k-minus", "1",
                                               "--h-minus",      "-4",  "--tau",         "50"};

// The parameters of a command that names one design.
SimulationParameters onlyDesign(const ExactOptions& options) {
    const DesignList list = designsOf(options);
    // Records a failure if the options name no design or several, and then still returns
    // something, since front() on an empty list would be undefined.
    EXPECT_EQ(list.designs.size(), 1u);
    return list.designs.empty() ? SimulationParameters{} : list.designs.front().parameters;
}

// The text report of one design with this distribution.
std::string exactReportText(const ExactOptions& options, const StoppingTimeDistribution& d,
                            const ClassicRunLengths& runLengths = {}) {
    // Puts an outcome together from a given distribution without running a chain. The
    // characteristics and delays are derived here with the same tau that the report prints, so the
    // three cannot contradict each other.
    DesignOutcome outcome;
    outcome.design.parameters = onlyDesign(options);
    outcome.distribution = d;
    outcome.characteristics = operatingCharacteristics(d, outcome.design.parameters.tau);
    outcome.delay = delayFigures(d, outcome.design.parameters.tau);
    outcome.runLengths = runLengths;
    return reportText(options, {outcome});
}

// Options for one design given as numbers.
ExactOptions optionsFor(const SimulationParameters& p) {
    // Fills the options as if each had been given as a single number. The order of the array is
    // the order of the entries in options.design, and a new design option would need its value at
    // the same position here.
    ExactOptions options;
    const double values[] = {p.thetaBefore, p.thetaAfter, static_cast<double>(p.trials), p.kPlus, p.hPlus,
                             p.kMinus,      p.hMinus,     static_cast<double>(p.tau)};
    for (std::size_t i = 0; i < DesignOptionCount; ++i) options.design[i].values = {values[i]};
    return options;
}

// Works on its own copy and gives back the changed command. An option that does not occur leaves
// the command as it was, without any sign, so a misspelt name in a test would test the unchanged
// command.
std::vector<const char*> replaced(std::vector<const char*> texts, const char* option, const char* value) {
    for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
        if (std::string_view(texts[i]) == option) texts[i + 1] = value;
    }
    return texts;
}

TEST(ExactCommand, ReadsTheOptionValuesWithTheDialoguesNumberSyntax) {
    const ParsedCommand plain = parseExactCommand(words(CompleteCommand));
    ASSERT_EQ(plain.kind, CommandKind::Compute) << plain.error;
    const SimulationParameters p = onlyDesign(plain.options);
    EXPECT_EQ(p.thetaBefore, 0.1);
    EXPECT_EQ(p.thetaAfter, 0.3);
    EXPECT_EQ(p.trials, 20);
    EXPECT_EQ(p.kPlus, 3.0);
    EXPECT_EQ(p.hPlus, 4.0);
    EXPECT_EQ(p.kMinus, 1.0);
    EXPECT_EQ(p.hMinus, -4.0);
    EXPECT_EQ(p.tau, 50);
    EXPECT_FALSE(plain.options.distribution);

    struct Row {
        const char* option;
        const char* value;
        // A double for all options, also the whole-number ones, so one table serves both. The rows
        // show ties going to the even neighbour (2.5 gives 2 and 3.5 gives 4), and &HFFFF read as
        // a signed 16-bit number, hence -1.
        double expected;
    };
    const Row rows[] = {
        {"--trials", "&H10", 16},
        {"--trials", "2.5", 2},
        {"--trials", "3.5", 4},
        {"--trials", "1e3", 1000},
        {"--trials", "1 000", 1000},
        {"--tau", "- 5", -5},
        {"--tau", "&HFFFF", -1},
        {"--tau", "5%", 5},
        {"--h-minus", "-5", -5},
        {"--k-plus", "2D2", 200},
        {"--k-plus", "1e-400", 0},
        {"--k-plus", "5#", 5},
        {"--theta-before", "0.05109", 0.051089999999999997},
        {"--theta-after", ".5", 0.5},
    };
    for (const Row& row : rows) {
        const ParsedCommand command = parseExactCommand(words(replaced(CompleteCommand, row.option, row.value)));
        ASSERT_EQ(command.kind, CommandKind::Compute) << row.option << " " << row.value << ": " << command.error;
        const SimulationParameters q = onlyDesign(command.options);
        const std::string_view option = row.option;
        // Picks the field that the row's option sets. Any option not named here falls through to
        // thetaAfter, so a row for another option needs its own branch first.
        const double actual = option == "--trials"         ? q.trials
                              : option == "--tau"          ? q.tau
                              : option == "--h-minus"      ? q.hMinus
                              : option == "--k-plus"       ? q.kPlus
                              : option == "--theta-before" ? q.thetaBefore
                                                           : q.thetaAfter;
        EXPECT_EQ(actual, row.expected) << row.option << " " << row.value;
    }

    // The other spelling, with the value after an equals sign, in a changed order and with the
    // flag in front. Negative values matter here, since a leading minus could be taken for another
    // option.
    const ParsedCommand joined =
        parseExactCommand(words({"--distribution", "--tau=7", "--h-minus=-2.5", "--theta-before=0.5",
                                 "--theta-after=0.25", "--trials=3", "--k-plus=1", "--h-plus=2", "--k-minus=0.5"}));
    ASSERT_EQ(joined.kind, CommandKind::Compute) << joined.error;
    EXPECT_TRUE(joined.options.distribution);
    EXPECT_EQ(onlyDesign(joined.options).tau, 7);
    EXPECT_EQ(onlyDesign(joined.options).hMinus, -2.5);
    EXPECT_EQ(onlyDesign(joined.options).thetaAfter, 0.25);
}

TEST(ExactCommand, NamesWhatIsWrongWithACommand) {
    struct Row {
        std::vector<const char*> arguments;
        const char* error;
    };
    // The faulty commands are built from the complete one by a single change each, so that the
    // fault meant is the first and only one the parser can complain about. Cutting two entries
    // removes --tau with its value, and cutting one, further down, leaves --tau without a value.
    std::vector<const char*> withoutTau(CompleteCommand.begin(), CompleteCommand.end() - 2);
    std::vector<const char*> twice = CompleteCommand;
    twice.insert(twice.end(), {"--tau", "3"});
    std::vector<const char*> stray = CompleteCommand;
    stray.push_back("extra");
    std::vector<const char*> unknown = CompleteCommand;
    unknown.push_back("--runs=5");
    std::vector<const char*> valueless(CompleteCommand.begin(), CompleteCommand.end() - 1);
    std::vector<const char*> solvedAndGiven = CompleteCommand;
    solvedAndGiven.insert(solvedAndGiven.end(), {"--solve", "h-plus", "--target-arl0", "370"});
    std::vector<const char*> solveWithoutTarget = replaced(CompleteCommand, "--h-plus", "4");
    // Takes out entries 8 and 9, --h-plus and its value. With h+ still given, the parser could
    // object to that combination instead of the missing target.
    solveWithoutTarget.erase(solveWithoutTarget.begin() + 8, solveWithoutTarget.begin() + 10);
    solveWithoutTarget.insert(solveWithoutTarget.end(), {"--solve", "h-plus"});
    std::vector<const char*> targetWithoutSolve = CompleteCommand;
    targetWithoutSolve.insert(targetWithoutSolve.end(), {"--target-pfa", "0.01"});
    std::vector<const char*> sweptDistribution = replaced(CompleteCommand, "--tau", "10,20");
    sweptDistribution.push_back("--distribution");
    // Two options with two values each. A sweep over one option can be drawn, so the second list
    // is what makes the command wrong.
    std::vector<const char*> twoSweptPlot = replaced(replaced(CompleteCommand, "--tau", "10,20"), "--trials", "5,6");
    twoSweptPlot.insert(twoSweptPlot.end(), {"--plot", "x.svg"});
    std::vector<const char*> unnamedPlot = CompleteCommand;
    unnamedPlot.insert(unnamedPlot.end(), {"--plot", ""});
    std::vector<const char*> figuresWithoutPlot = CompleteCommand;
    figuresWithoutPlot.insert(figuresWithoutPlot.end(), {"--plot-figures", "pfa"});
    // A command that could be plotted, with tau swept and a file named, so that only the list of
    // figures is left to object to.
    const auto plotted = [](const char* figures) {
        std::vector<const char*> arguments = replaced(CompleteCommand, "--tau", "10,20");
        arguments.insert(arguments.end(), {"--plot", "x.svg", "--plot-figures", figures});
        return arguments;
    };
    // The row on combinations keeps each range under the limit on its own: 1:1000:0.01 has 99901
    // values and 1:2:0.01 has 101, and only their product, about ten million, is refused. The
    // value 2147483648 is 2^31, one more than a 32-bit integer holds.
    const Row rows[] = {
        {{}, "missing option --theta-before, --theta-after, --trials, --k-plus, --h-plus, --k-minus, --h-minus, --tau"},
        {withoutTau, "missing option --tau"},
        {valueless, "--tau: 1 required T missing"},
        {replaced(CompleteCommand, "--tau", ""), "invalid value '' for --tau (needs a value)"},
        {replaced(CompleteCommand, "--trials", "abc"), "invalid value 'abc' for --trials (not a number)"},
        {replaced(CompleteCommand, "--h-plus", "1,x"), "invalid value '1,x' for --h-plus (not a number)"},
        {replaced(CompleteCommand, "--k-plus", "1e400"), "invalid value '1e400' for --k-plus (Overflow)"},
        {replaced(CompleteCommand, "--tau", "2147483648"), "invalid value '2147483648' for --tau (Overflow)"},
        {replaced(CompleteCommand, "--trials", "5.5%"), "invalid value '5.5%' for --trials (Type mismatch)"},
        {replaced(CompleteCommand, "--h-plus", "1:2"), "invalid value '1:2' for --h-plus (a range is first:last:step)"},
        {replaced(CompleteCommand, "--h-plus", "1:2:0"),
         "invalid value '1:2:0' for --h-plus (a range needs a step other than 0)"},
        {replaced(CompleteCommand, "--h-plus", "2:1:0.5"),
         "invalid value '2:1:0.5' for --h-plus (the step of a range must go from its first value to its last)"},
        {replaced(replaced(CompleteCommand, "--h-plus", "1:1000:0.01"), "--k-plus", "1:2:0.01"),
         "more than 100000 combinations of the design values"},
        {replaced(CompleteCommand, "--k-minus", "lr"),
         "invalid value 'lr' for --k-minus (lr:P names the probability to detect)"},
        {replaced(CompleteCommand, "--h-plus", "lr"), "invalid value 'lr' for --h-plus (not a number)"},
        {twice, "--tau: At Most 1 required but received 2"},
        {stray, "unexpected argument 'extra'"},
        {unknown, "unknown option '--runs'"},
        {solvedAndGiven, "--h-plus is what --solve finds; leave it out"},
        {solveWithoutTarget, "--solve needs --target-arl0 or --target-pfa"},
        {targetWithoutSolve, "a target needs --solve h-plus, h-minus or h"},
        {sweptDistribution, "--distribution needs a single design"},
        {twoSweptPlot, "--plot draws a single design or a sweep over one option"},
        {unnamedPlot, "--plot needs the name of a file"},
        {figuresWithoutPlot, "--plot-figures needs --plot"},
        {plotted("pfa,speed"),
         "invalid value 'pfa,speed' for --plot-figures (no figure 'speed'; the figures: pfa, ced, censored, delay_sd, "
         "delay_q50, delay_q90, delay_q95, delay_q99, arl0, sdrl0, arl1, sdrl1)"},
        {plotted("pfa,ced,pfa"), "invalid value 'pfa,ced,pfa' for --plot-figures ('pfa' twice)"},
    };
    // The messages are compared as a whole, so a change of wording in the parser has to be
    // repeated here.
    for (const Row& row : rows) {
        const ParsedCommand command = parseExactCommand(words(row.arguments));
        EXPECT_EQ(command.kind, CommandKind::UsageError) << row.error;
        EXPECT_EQ(command.error, row.error);
    }
}

TEST(ExactCommand, HelpIsAskedForAnywhere) {
    // Help wins over whatever else is wrong: the second command has a value that is no number, the
    // third an option that does not exist, and neither may turn into a usage error.
    for (const auto& arguments : {std::vector<const char*>{"--help"}, std::vector<const char*>{"--tau", "x", "--help"},
                                  std::vector<const char*>{"--bogus", "--help"}}) {
        EXPECT_EQ(parseExactCommand(words(arguments)).kind, CommandKind::Help);
    }
    const std::string help = exactHelpText();
    for (const char* option : {"--theta-before", "--theta-after", "--trials", "--k-plus", "--h-plus", "--k-minus",
                               "--h-minus", "--tau", "--distribution", "--help"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
    // The size at which the run-length chains stop growing, as the run lengths have it.
    EXPECT_NE(help.find("at most " + std::to_string(DefaultRunLengthPairs) + " pairs and " +
                        std::to_string(DefaultRunLengthOutcomes) + " transitions"),
              std::string::npos);
}

// A stopping-time distribution written down by hand: P(T = 1) = 1/4, P(T = 3) = 1/2, and a
// quarter of the runs censored at 5000.
StoppingTimeDistribution handMadeDistribution() {
    // The probabilities add up to 1, and the censored quarter is contained in P(T = 5000), not
    // added to it. With the tau of 2 used below, the mass at 1 is the false alarm and the other
    // two are delays of 1 and 4998.
    StoppingTimeDistribution d;
    d.thresholdBefore = 5033165;
    d.thresholdAfter = RandomPeriod / 2;
    d.statePairs = 12;
    d.maxLivePairs = 7;
    d.observations = MaxRunLength;
    d.stopProbability.assign(MaxRunLength, 0.0);
    d.stopProbability[0] = 0.25;
    d.stopProbability[2] = 0.5;
    d.stopProbability[MaxRunLength - 1] = 0.25;
    d.censored = 0.25;
    return d;
}

// Shortest texts that read back as the same double; a whole number in its digits.
TEST(ExactReport, WritesNumbersThatReadBackTheSame) {
    const std::pair<double, const char*> rows[] = {
        {100000, "100000"},
        {-4, "-4"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {1e300, "1e+300"},
        {0x1p53 - 1, "9007199254740991"},
        {0x1p53, "9007199254740992"},
        {1e-7, "1e-07"},
        {2.5e16, "2.5e+16"},
    };
    // Checks the text and, separately, that strtod gives back the same double. Whole numbers up to
    // 2^53 appear in their digits, so 100000 does not become 1e+05, while the larger 2.5e16 takes
    // an exponent.
    for (const auto& [value, text] : rows) {
        EXPECT_EQ(roundTripText(value), text);
        EXPECT_EQ(std::strtod(roundTripText(value).c_str(), nullptr), value) << text;
    }
}

TEST(ExactReport, ShowsTheEffectiveProbabilitiesAndTheCharacteristicsInBothForms) {
    ExactOptions options = optionsFor(schemeOf(0.3, 0.5, 20, 3, 4, 1, -4, 2));
    // PFA = P(T = 1) = 0.25; CED = (1 * 0.5 + 4998 * 0.25) / 0.75 = 1666.666...; a relative
    // rounding of 1e-9 leaves each of PFA and censored within 0.25e-9, the CED within twice
    // 1e-9 of itself.
    StoppingTimeDistribution rounded = handMadeDistribution();
    rounded.relativeRounding = 1e-9;
    // The delay is 1 with probability 2/3 and 4998 with 1/3: its SD is 4997 sqrt(2) / 3.
    ClassicRunLengths runLengths;
    // A chain that can never alarm has no run length to print, and the report has to say so in
    // words. The other side gets a value, a low and a high end for each figure: 370 with 1e-9 to
    // either side, and 369.5 between 369 and 370, which prints as an error bound of 0.5.
    runLengths.inControl.status = RunLengthStatus::NeverAlarms;
    runLengths.outOfControl.arl = {370, 370 - 1e-9, 370 + 1e-9};
    runLengths.outOfControl.sdrl = {369.5, 369, 370};
    // A variable with two values has the deviation of their distance times the root of p * (1 -
    // p), here 4997 * sqrt(2/9). The tolerance is relative, 1e-12 of the value of about 2355.6.
    EXPECT_NEAR(delayFigures(rounded, 2).standardDeviation.value, 4997 * std::sqrt(2.0) / 3, 1e-12 * 2355.6);
    // The whole report is compared, line by line and with its spacing. The quantiles follow from
    // the two delays: 1 already covers two thirds, hence the median, and 90% and above need 4998.
    EXPECT_EQ(exactReportText(options, rounded, runLengths),
              "theta before: 0.3 -> 5033165 / 16777216 = 0.300000011920928955078125\n"
              "theta after:  0.5 -> 8388608 / 16777216 = 0.5\n"
              "pairs of sums: 12 made, 7 live at most; observations stepped: 5000\n"
              "  PFA=0.2500  CED=1666.67  censored=0.2500   full precision: PFA=0.25 CED=1666.6666666666667 "
              "censored=0.25\n"
              "error bounds: PFA 2.50e-10 CED 3.33e-06 censored 2.50e-10\n"
              "delay T - tau given T >= tau: SD=2355.6083903927852 (error bound 2.36e-06); quantiles 50% 1 90% 4998 "
              "95% 4998 99% 4998\n"
              "in control from the start, every observation at P0: ARL0=infinite (neither sum can alarm)\n"
              "out of control from the start, every observation at P1: ARL1=370 SDRL1=369.5   error bounds: ARL1 "
              "1.00e-09 SDRL1 5.00e-01\n");

    // Moves tau beyond the cut-off. As no run lasts past 5000, all of them now count as false
    // alarms, the PFA is 1 and the delay has no runs left to average over.
    options.design[static_cast<std::size_t>(DesignOption::Tau)].values = {6000};  // every run stops before tau
    const std::string undefined = exactReportText(options, handMadeDistribution());
    EXPECT_NE(undefined.find("  PFA=1.0000  CED=undefined  censored=0.2500   full precision: PFA=1 CED=undefined "
                             "censored=0.25\n"),
              std::string::npos)
        << undefined;
}

TEST(ExactReport, AppendsTheDistributionTableOnRequest) {
    ExactOptions options = optionsFor(schemeOf(0.3, 0.5, 20, 3, 4, 1, -4, 2));
    options.distribution = true;
    const std::string text = exactReportText(options, handMadeDistribution());
    const std::size_t table = text.find("t P(T=t)\n");
    ASSERT_NE(table, std::string::npos);
    // Skips the heading, which is 9 characters long with its line break, so that what is left has
    // one line per time.
    const std::string rows = text.substr(table + 9);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), MaxRunLength);
    // The first three rows take 7, 4 and 6 characters, 17 together. The row for t = 2 shows that
    // times with probability 0 are written as well, which the count of 5000 lines also demands.
    EXPECT_EQ(rows.substr(0, 17), "1 0.25\n2 0\n3 0.5\n");
    EXPECT_TRUE(rows.ends_with("\n4999 0\n5000 0.25\n"));
}

TEST(ExactReport, BoundsTakeInWhatWasLeftOutAndTheRounding) {
    ExactOptions options = optionsFor(schemeOf(0.3, 0.5, 20, 3, 4, 1, -4, 2));
    StoppingTimeDistribution d = handMadeDistribution();
    d.upperSideInert = true;
    d.unknownMass = 1e-9;          // may stop anywhere after observation 1, at 5000 at the latest
    d.unknownMassBeforeTau = 0.0;  // none of it can stop before tau = 2
    d.relativeRounding = 1e-12;
    const OperatingCharacteristics c = operatingCharacteristics(d, 2);
    // None of the unknown mass can stop before tau, so the PFA carries just the rounding, 1e-12 of
    // 0.25. Adding the unknown mass here as well would widen the bound for no reason.
    EXPECT_NEAR(c.pfa.error(), 0.25e-12, 1e-15);
    // Here the unknown mass counts in full, since all of it might have run to the cut-off without
    // an alarm.
    EXPECT_NEAR(c.censored.high - 0.25, 0.25e-12 + 1e-9, 1e-15);
    // The unknown mass at 5000 adds at most 1e-9 * 4998 / 0.75 to the CED.
    EXPECT_NEAR(c.ced.high - c.ced.value, 1e-9 * 4998 / 0.75 + 2e-12 * 1666.6666666666667, 1e-10);
    EXPECT_LT(c.ced.low, c.ced.value);
    const std::string text = exactReportText(options, d);
    // The distribution was marked as having an upper side that cannot alarm, and the report has to
    // tell the reader that the figures rest on S- alone.
    EXPECT_NE(text.find("observations stepped: 5000; S+ cannot alarm, S- alone\n"), std::string::npos) << text;
    EXPECT_NE(text.find("error bounds: PFA 2.50e-13 CED 6.67e-06 censored 1.00e-09\n"), std::string::npos) << text;
}

TEST(ExactReport, SaysHowFarAChainGotBeforeItOutgrewItsMemory) {
    StoppingTimeDistribution d;
    d.status = ChainStatus::OutOfMemory;
    d.observations = 412;
    d.statePairs = 1234567;
    d.liveMassAtStop = 0.0625;
    ChainSettings settings;
    // 512 MiB in bytes. The text must turn it back into the number that was given on the command
    // line, and it names the tolerance because raising it is the other way out.
    settings.maxMemoryBytes = std::int64_t{512} << 20;
    settings.tolerance = 1e-22;
    EXPECT_EQ(memoryLimitText(d, settings),
              "the chain outgrew --max-memory 512 (MiB) at observation 412, with 1234567 pairs of sums and a live "
              "mass of 6.25e-02; not computed. Allow more memory, or raise --tolerance (now 1.00e-22)");
}

// The limit is named as given, also below 1 MiB, where whole MiB would say 0.
TEST(ExactReport, NamesAMemoryLimitOfAFractionOfAMiB) {
    StoppingTimeDistribution d;
    d.status = ChainStatus::OutOfMemory;
    const std::pair<const char*, const char*> cases[] = {
        {"1.5", "1.5"}, {"0.5", "0.5"}, {"0.001", "0.001"}, {"0.01", "0.01"}};
    for (const auto& [given, named] : cases) {
        std::vector<const char*> command = CompleteCommand;
        command.push_back("--max-memory");
        command.push_back(given);
        const ParsedCommand parsed = parseExactCommand(words(command));
        ASSERT_EQ(parsed.kind, CommandKind::Compute) << parsed.error;
        // Goes the whole way from the typed text through the settings in bytes to the message. The
        // bytes are a whole number, so 0.001 MiB, which is 1048.576 bytes, cannot be held exactly
        // and still has to be named as 0.001.
        const std::string text = memoryLimitText(d, chainSettings(parsed.options, 1, std::int64_t{8} << 30));
        // Compares the part in front of the observation number, since the distribution is empty
        // and the rest of the sentence is of no interest here.
        EXPECT_EQ(text.substr(0, text.find(" at ")), std::string("the chain outgrew --max-memory ") + named + " (MiB)")
            << given;
    }
}

// A search whose chains reached their most memory advises more only while more can be given.
TEST(ExactReport, AdvisesMoreMemoryForASearchOnlyBelowWhatItsChainsCanTake) {
    DesignOutcome outcome;
    outcome.status = OutcomeStatus::TargetNotMet;
    outcome.solution = LimitSolution{};
    outcome.solution->outcome = LimitOutcome::ChainTooLarge;
    ChainSettings settings;
    // Below the 4096 MiB that the message names, so more memory is still worth advising. The
    // second setting, 8000 MiB, lies above it, and there the tolerance is the only advice left.
    settings.maxMemoryBytes = std::int64_t{1024} << 20;
    const ExactOptions options;
    EXPECT_EQ(failureText(options, outcome, settings),
              "the chain of pairs grew too large before the target was met; raise --tolerance, or --max-memory up to "
              "4096 (MiB)");
    settings.maxMemoryBytes = std::int64_t{8000} << 20;
    EXPECT_EQ(failureText(options, outcome, settings),
              "the chain of pairs grew too large before the target was met; raise --tolerance");
}

// A search that met no target says why in its CSV row and its JSON object, as on standard error.
TEST(ExactReport, GivesTheReasonOfAnUnmetTargetInCsvAndJson) {
    const std::pair<LimitOutcome, std::string> reasons[] = {
        {LimitOutcome::InvalidTarget, "target not a number"},
        {LimitOutcome::PfaTargetNotPositive, "pfa target not above 0"},
        {LimitOutcome::BeyondEveryLimit, "beyond every limit"},
        {LimitOutcome::ChainTooLarge, "chain too large"},
        {LimitOutcome::Unresolved, "arl0 too large to solve"},
    };
    ExactOptions options = optionsFor(schemeOf(0.05, 0.1, 20, 1.5, 4, 0.5, -4, 50));
    options.solve = SolvedLimit::Upper;
    for (const auto& [why, reason] : reasons) {
        // The outcome is written by hand with the reason under test, so no search has to be found
        // that fails in just this way.
        DesignOutcome outcome;
        outcome.design.parameters = onlyDesign(options);
        outcome.status = OutcomeStatus::TargetNotMet;
        outcome.solution = LimitSolution{};
        outcome.solution->outcome = why;
        options.format = OutputFormat::Csv;
        const std::string csv = reportText(options, {outcome});
        // Compares from the status to the end of the row, so the empty columns between status and
        // reason are counted as well. If the status is missing, find returns npos and substr
        // throws, which also fails the test.
        EXPECT_EQ(csv.substr(csv.find(",target not met,")), ",target not met,,,,,,,," + reason + "\n") << reason;
        options.format = OutputFormat::Json;
        EXPECT_NE(reportText(options, {outcome}).find("\"status\": \"target not met\", \"reason\": \"" + reason + "\""),
                  std::string::npos)
            << reason;
    }
}

// The title names the values that all designs of the picture share: not the swept one, and not a
// limit that the search chose for each design of a sweep on its own.
TEST(ExactPicture, TitleNamesOnlyTheValuesTheDesignsShare) {
    // Builds the outcomes from the parsed command without computing them. Where a limit is to be
    // solved, h+ is set to 9 as a stand for the search's result, so a title that shows 9 took it
    // from the outcome and not from the options.
    const auto titleOf = [](std::vector<const char*> command) {
        const ParsedCommand parsed = parseExactCommand(words(command));
        EXPECT_EQ(parsed.kind, CommandKind::Compute) << parsed.error;
        std::vector<DesignOutcome> outcomes;
        for (const Design& design : designsOf(parsed.options).designs) {
            outcomes.emplace_back().design = design;
            if (parsed.options.solve != SolvedLimit::None) outcomes.back().design.parameters.hPlus = 9;  // as found
        }
        return pictureTitle(parsed.options, outcomes);
    };
    // The complete command without --h-plus, which may not be given together with --solve h-plus.
    // The loop goes by pairs of option and value.
    std::vector<const char*> solved{"--solve", "h-plus", "--target-arl0", "100"};
    for (std::size_t i = 0; i + 1 < CompleteCommand.size(); i += 2) {
        if (std::string_view(CompleteCommand[i]) == "--h-plus") continue;
        solved.insert(solved.end(), {CompleteCommand[i], CompleteCommand[i + 1]});
    }
    // With a single design the limit found is common to the picture and is named. In the sweep
    // below it the same 9 is left out although all designs have it, because each design was solved
    // on its own. The last case has h+ given, so it is shared and appears.
    EXPECT_EQ(titleOf(solved), "P(T = t): P0 0.1, P1 0.3, N 20, K+ 3, h+ 9, K- 1, h- -4, tau 50");
    EXPECT_EQ(titleOf(replaced(solved, "--h-minus", "-4,-6")), "P0 0.1, P1 0.3, N 20, K+ 3, K- 1, tau 50");
    EXPECT_EQ(titleOf(replaced(CompleteCommand, "--h-minus", "-4,-6")),
              "P0 0.1, P1 0.3, N 20, K+ 3, h+ 4, K- 1, tau 50");
}

TEST(ExactCommand, SettingsHaveDefaultsAndRefuseValuesOutOfRange) {
    const ParsedCommand plain = parseExactCommand(words(CompleteCommand));
    ASSERT_EQ(plain.kind, CommandKind::Compute);
    // The arguments after the options are 6 processors and 8 GiB of memory. Without options the
    // chain gets a thread for each processor and half of the memory.
    const ChainSettings defaults = chainSettings(plain.options, 6, std::int64_t{8} << 30);
    EXPECT_EQ(defaults.tolerance, DefaultTolerance);
    EXPECT_EQ(defaults.threads, 6);
    EXPECT_EQ(defaults.processors, 6);
    EXPECT_EQ(defaults.maxMemoryBytes, std::int64_t{4} << 30);
    // A machine with more processors than the permitted number of threads must be capped by the
    // default as well, not just refused when typed.
    EXPECT_EQ(chainSettings(plain.options, 4096, std::int64_t{8} << 30).threads, MostThreads);

    std::vector<const char*> given = CompleteCommand;
    // Mixes both spellings of an option with its value. All three settings are given, so none of
    // the defaults checked above may show through.
    for (const char* part : {"--tolerance", "1e-15", "--threads=3", "--max-memory", "100"}) given.push_back(part);
    const ParsedCommand set = parseExactCommand(words(given));
    ASSERT_EQ(set.kind, CommandKind::Compute) << set.error;
    const ChainSettings chosen = chainSettings(set.options, 6, std::int64_t{8} << 30);
    EXPECT_EQ(chosen.tolerance, 1e-15);
    EXPECT_EQ(chosen.threads, 3);
    // Asking for 3 threads does not change the number of processors, which stays what the machine
    // has.
    EXPECT_EQ(chosen.processors, 6);
    EXPECT_EQ(chosen.maxMemoryBytes, std::int64_t{100} << 20);

    const std::pair<std::vector<const char*>, std::string> refused[] = {
        {{"--tolerance", "-1"}, "invalid value '-1' for --tolerance (must be 0 or more)"},
        {{"--threads", "0"}, "invalid value '0' for --threads (must be 1 or more)"},
        {{"--threads", "1025"}, "invalid value '1025' for --threads (at most 1024)"},
        {{"--max-memory", "0"}, "invalid value '0' for --max-memory (must be more than 0)"},
        {{"--threads", "2", "--threads", "3"}, "--threads: At Most 1 required but received 2"},
        {{"--tolerance"}, "--tolerance: 1 required E missing"},
        {{"--threads", "1,2"}, "invalid value '1,2' for --threads (one number only)"},
    };
    for (const auto& [extra, message] : refused) {
        std::vector<const char*> command = CompleteCommand;
        // The extra arguments come after a command that is complete, so the message can only be
        // about them.
        command.insert(command.end(), extra.begin(), extra.end());
        const ParsedCommand parsed = parseExactCommand(words(command));
        EXPECT_EQ(parsed.kind, CommandKind::UsageError) << message;
        EXPECT_EQ(parsed.error, message);
    }
}

TEST(ValueList, ReadsNumbersListsAndRangesWithTheDialoguesSyntax) {
    struct Row {
        const char* text;
        // The kind decides how a value is stored: an integer target rounds to whole numbers, ties
        // to even, and keeps repeated values. So 1:3:0.5 gives 1, 2, 2, 2, 3 with five entries.
        TargetKind kind;
        std::vector<double> values;
    };
    const Row rows[] = {
        {"0.05", TargetKind::DoubleTarget, {0.05}},
        {"0.05,0.06,0.08", TargetKind::DoubleTarget, {0.05, 0.06, 0.08}},
        {"1 000,&H10,2D2", TargetKind::DoubleTarget, {1000, 16, 200}},
        // A range's values are the doubles of their decimals, its end included.
        {"0.1:0.3:0.1", TargetKind::DoubleTarget, {0.1, 0.2, 0.3}},
        {"0.05:0.2:0.05", TargetKind::DoubleTarget, {0.05, 0.1, 0.15, 0.2}},
        {"-4:-5:-0.5", TargetKind::DoubleTarget, {-4, -4.5, -5}},
        {"0.3:0.3:0.1", TargetKind::DoubleTarget, {0.3}},
        // Downwards, below the size of the first value, and across 0: still the typed decimals.
        {"5.1:0.9:-0.7", TargetKind::DoubleTarget, {5.1, 4.4, 3.7, 3, 2.3, 1.6, 0.9}},
        {"1.3:0.1:-0.3", TargetKind::DoubleTarget, {1.3, 1, 0.7, 0.4, 0.1}},
        {"8:0:-0.3", TargetKind::DoubleTarget, {8,   7.7, 7.4, 7.1, 6.8, 6.5, 6.2, 5.9, 5.6, 5.3, 5,   4.7, 4.4, 4.1,
                                                3.8, 3.5, 3.2, 2.9, 2.6, 2.3, 2,   1.7, 1.4, 1.1, 0.8, 0.5, 0.2}},
        {"-0.3:0.3:0.1", TargetKind::DoubleTarget, {-0.3, -0.2, -0.1, 0, 0.1, 0.2, 0.3}},
        {"1e-300:3e-300:1e-300", TargetKind::DoubleTarget, {1e-300, 2e-300, 3e-300}},
        {"1e300:2e300:5e299", TargetKind::DoubleTarget, {1e300, 1.5e300, 2e300}},
        {"1:10:3", TargetKind::IntegerTarget, {1, 4, 7, 10}},
        {"1:3:0.5", TargetKind::IntegerTarget, {1, 2, 2, 2, 3}},  // 1.5 and 2.5 round to even
        {"2.5,3.5", TargetKind::IntegerTarget, {2, 4}},
    };
    for (const Row& row : rows) {
        const ValueList list = readValueList(row.text, row.kind);
        EXPECT_EQ(list.error, "") << row.text;
        // Exact equality of doubles. Adding the step again and again would fail here, since 0.1 +
        // 0.1 + 0.1 is 0.30000000000000004 and not the double of 0.3. A range that misses its end
        // stops before it, as 8:0:-0.3 does at 0.2.
        EXPECT_EQ(list.values, row.values) << row.text;
    }
    const std::pair<const char*, const char*> refused[] = {
        {"", "needs a value"},
        {"0.1,x", "not a number"},
        {"1:2", "a range is first:last:step"},
        {"1::0.1", "a range is first:last:step"},
        {"0.05,", "an empty value in the list"},
        {"0.05, ,0.06", "an empty value in the list"},
        {"1:2:0", "a range needs a step other than 0"},
        {"1:2:-1", "the step of a range must go from its first value to its last"},
        {"0:1:1e-6", "a range of more than 100000 values"},
        {"1e400:2:1", "Overflow"},
    };
    // The refused texts cover the empty input, malformed lists and ranges, steps that lead nowhere
    // and sizes over the limit: 0:1:1e-6 would have 1000001 values.
    for (const auto& [text, error] : refused) EXPECT_EQ(readValueList(text, TargetKind::DoubleTarget).error, error);
}

TEST(ExactCommand, SweepsEveryCombinationTheLastOptionFastest) {
    const ParsedCommand command =
        parseExactCommand(words(replaced(replaced(CompleteCommand, "--theta-after", "0.2,0.3"), "--tau", "10:30:10")));
    ASSERT_EQ(command.kind, CommandKind::Compute) << command.error;
    EXPECT_TRUE(isSweep(command.options));
    const DesignList list = designsOf(command.options);
    ASSERT_EQ(list.designs.size(), 6u);
    // Like nested loops in the order of the options, with tau innermost: the three values of tau
    // run through before theta after changes. The order fixes which row of a report belongs to
    // which design.
    const std::pair<double, std::int32_t> expected[] = {{0.2, 10}, {0.2, 20}, {0.2, 30},
                                                        {0.3, 10}, {0.3, 20}, {0.3, 30}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(list.designs[i].parameters.thetaAfter, expected[i].first) << i;
        EXPECT_EQ(list.designs[i].parameters.tau, expected[i].second) << i;
        EXPECT_EQ(list.designs[i].parameters.trials, 20) << i;
    }
    EXPECT_FALSE(isSweep(parseExactCommand(words(CompleteCommand)).options));
}

// N ln((1-p0)/(1-p1)) / ln(p1(1-p0)/(p0(1-p1))), written out plainly in long double.
double plainLikelihoodRatioReference(long double p0, long double p1, int n) {
    // In long double, so that the subtractions from 1 and the quotients close to 1 lose less than
    // they would in double. It is still a plain formula, which limits how closely it can be
    // compared when p0 and p1 nearly agree.
    return static_cast<double>(n * std::log((1 - p0) / (1 - p1)) / std::log(p1 * (1 - p0) / (p0 * (1 - p1))));
}

TEST(ReferenceValue, IsTheLikelihoodRatiosForAnIncreaseAndADecrease) {
    const std::tuple<double, double, int> changes[] = {
        {0.1, 0.3, 20}, {0.05, 0.06, 1000}, {0.02, 0.01, 200}, {0.5, 0.4, 1}, {0.3, 0.300001, 50}};
    for (const auto& [p0, p1, n] : changes) {
        const ReferenceValue k = likelihoodRatioReference(p0, p1, n);
        ASSERT_EQ(k.problem, ReferenceProblem::None);
        // The tolerance grows with N, as the reference value does. It is wide because of changes
        // such as 0.3 to 0.300001, where both logarithms are close to 0 and most of their digits
        // cancel.
        EXPECT_NEAR(k.value, plainLikelihoodRatioReference(p0, p1, n), 1e-6 * n) << p0 << " -> " << p1;
        // The reference value must lie strictly between the mean successes before and after,
        // whichever way the change goes. For 0.1 to 0.3 with 20 trials that is between 2 and 6, so
        // the upper sum drifts down before the change and up after it.
        EXPECT_GT(k.value, n * std::min(p0, p1)) << p0 << " -> " << p1;
        EXPECT_LT(k.value, n * std::max(p0, p1)) << p0 << " -> " << p1;
    }
    // The Bernoulli case from 1/2 to 3/4: ln 2 / ln 3.
    EXPECT_NEAR(likelihoodRatioReference(0.5, 0.75, 1).value, std::log(2.0) / std::log(3.0), 1e-15);
    EXPECT_EQ(likelihoodRatioReference(0.1, 0.1, 5).problem, ReferenceProblem::SameProbability);
    // The ends 0 and 1 are refused as well as values outside, because a logarithm would be
    // infinite there. The NaN shows that the test for the interval must be written so that a
    // failed comparison means refusal.
    for (const auto& [p0, p1] : {std::pair{0.0, 0.1}, {0.1, 1.0}, {-0.1, 0.2}, {0.2, 1.5}, {std::nan(""), 0.5}}) {
        EXPECT_EQ(likelihoodRatioReference(p0, p1, 5).problem, ReferenceProblem::ProbabilityOutsideOpenUnitInterval);
    }

    const ParsedCommand command =
        parseExactCommand(words(replaced(replaced(CompleteCommand, "--k-plus", "lr"), "--k-minus", "lr:0.05,0.08")));
    ASSERT_EQ(command.kind, CommandKind::Compute) << command.error;
    const DesignList list = designsOf(command.options);
    ASSERT_EQ(list.designs.size(), 2u);
    for (const Design& design : list.designs) {
        EXPECT_TRUE(design.kPlusByRatio);
        EXPECT_EQ(design.parameters.kPlus, likelihoodRatioReference(0.1, 0.3, 20).value);
        // The value must be the one that a direct call gives, bit for bit, for the probability
        // this design is to detect. Two probabilities after lr: make two designs, so the list
        // works as a sweep.
        EXPECT_EQ(design.parameters.kMinus, likelihoodRatioReference(0.1, design.kMinusDetect, 20).value);
    }
    EXPECT_EQ(list.designs[1].kMinusDetect, 0.08);
    // K+ detects an increase and K- a decrease, each from P0 = 0.1.
    const std::pair<std::vector<const char*>, const char*> refused[] = {
        {replaced(CompleteCommand, "--k-minus", "lr:0.1"), "--k-minus lr needs a probability to detect other than P0"},
        {replaced(CompleteCommand, "--k-minus", "lr:0.2"), "--k-minus lr:P needs P below P0"},
        {replaced(replaced(CompleteCommand, "--k-plus", "lr"), "--theta-after", "0.05"),
         "--k-plus lr needs P1 above P0"},
    };
    for (const auto& [arguments, error] : refused) {
        const ParsedCommand parsed = parseExactCommand(words(arguments));
        // These commands parse without an error: whether the direction is right depends on P0 and
        // the other probability together, so it is settled when the designs are formed and
        // reported in the list's error.
        ASSERT_EQ(parsed.kind, CommandKind::Compute) << parsed.error;
        EXPECT_EQ(designsOf(parsed.options).error, error);
    }
    EXPECT_EQ(parseExactCommand(words(replaced(CompleteCommand, "--k-plus", "lr:0.2"))).error,
              "invalid value 'lr:0.2' for --k-plus (lr follows P1; lr:P is for --k-minus)");
}

}  // namespace
}  // namespace pagebin::exact
