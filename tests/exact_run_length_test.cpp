// The run-length figures of pagebin-exact: ARL and SDRL against the closed form of the Bernoulli
// walk with K = 1/2 and against a dense Markov-chain computation of the test's own, the identity
// 1/ARL = 1/ARL+ + 1/ARL- where the two sums are never nonzero together, the cases without a
// chain (a side that cannot alarm, a scheme that never alarms, certain outcomes, no trials); the
// false-alarm probability against the stopping-time distribution; the limits for a target (the
// solved limit meets it, the next lower step does not; unreachable targets); the spread and the
// quantiles of the delay against a brute force; and the likelihood-ratio reference value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "exact/limit_search.h"
#include "exact/pair_chain.h"
#include "exact/run_length.h"
#include "exact/stopping_time.h"
#include "random/uniform.h"
#include "sim/cusum_step.h"

namespace pagebin::exact {
namespace {

using Extended = long double;
constexpr double Infinite = std::numeric_limits<double>::infinity();

// |actual - expected| within a relative tolerance.
void expectClose(double actual, Extended expected, double relative, const std::string& what) {
    EXPECT_LE(std::fabs(static_cast<Extended>(actual) - expected), relative * std::fabs(expected))
        << what << ": " << actual << " against " << static_cast<double>(expected);
}

void expectHolds(const Bounded& b, Extended truth, const std::string& what) {
    EXPECT_LE(b.low, truth) << what << ": the interval [" << b.low << ", " << b.high << "] misses "
                            << static_cast<double>(truth);
    EXPECT_GE(b.high, truth) << what << ": the interval [" << b.low << ", " << b.high << "] misses "
                             << static_cast<double>(truth);
    EXPECT_LE(b.low, b.value) << what;
    EXPECT_GE(b.high, b.value) << what;
}

RunLengthSettings everyPair() {
    RunLengthSettings settings;
    settings.tolerance = 0.0;
    return settings;
}

// ---- The Bernoulli walk ----

// One trial per observation and K = 1/2: 2 S+ moves up by one with probability p and down by one
// (or stays at 0) otherwise, and alarms at the first value `levels` above 2 h. The time to pass
// from i to i + 1 is T_i, independent of the others: T_0 is geometric, and T_i is 1 after a step
// up or 1 + T'_{i-1} + T'_i after a step down, so with D_i = E T_i and S_i = E T_i^2
//   p D_i = 1 + q D_{i-1},  p S_i = 1 + q (S_{i-1} + 2 D_{i-1} + 2 D_i + 2 D_{i-1} D_i),
// and in closed form D_i = (1 - r^(i+1)) / (p - q), r = q / p (D_i = 2 (i + 1) for p = 1/2):
//   ARL = sum D_i = ((n + 1) - r (1 - r^(n+1)) / (1 - r)) / (p - q) over i = 0 .. n = levels - 1.
struct WalkMoments {
    Extended arl;
    Extended sdrl;
};

Extended walkArlClosedForm(Extended p, int levels) {
    const Extended q = 1 - p;
    const int n = levels - 1;
    if (p == q) return static_cast<Extended>(n + 1) * static_cast<Extended>(n + 2);
    const Extended r = q / p;
    return ((n + 1) - r * (1 - std::pow(r, static_cast<Extended>(n + 1))) / (1 - r)) / (p - q);
}

WalkMoments walkMoments(Extended p, int levels) {
    const Extended q = 1 - p;
    Extended d = 1 / p;
    Extended s = (1 + q) / (p * p);  // E of a geometric's square: (2 - p) / p^2
    Extended mean = d;
    Extended variance = s - d * d;
    for (int i = 1; i < levels; ++i) {
        const Extended dNext = (1 + q * d) / p;
        const Extended sNext = (1 + q * (s + 2 * d + 2 * dNext + 2 * d * dNext)) / p;
        d = dNext;
        s = sNext;
        mean += d;
        variance += s - d * d;
    }
    return {mean, std::sqrt(variance)};
}

TEST(ClassicRunLength, BernoulliWalkAgreesWithItsClosedForm) {
    struct Row {
        double theta;
        double after;
        double h;
        int levels;
    };
    const Row rows[] = {{0.5, 0.75, 3.0, 7},     {0.25, 0.5, 2.5, 6},   {0.25, 0.625, 4.0, 9},
                        {0.75, 0.875, 12.0, 25}, {0.375, 0.5, 5.5, 12}, {0.125, 0.5, 3.5, 8}};
    for (const Row& row : rows) {
        const std::string name = "theta " + std::to_string(row.theta) + ", h " + std::to_string(row.h);
        // The upper sum alone: the lower one is switched off by a far limit.
        const SimulationParameters p = schemeOf(row.theta, row.after, 1, 0.5, row.h, 0.5, -1e300, 0);
        const Extended up = static_cast<Extended>(successThreshold(row.theta)) / RandomPeriod;
        ASSERT_EQ(up, static_cast<Extended>(row.theta)) << name << ": a dyadic probability";
        const WalkMoments walk = walkMoments(up, row.levels);
        expectClose(static_cast<double>(walk.arl), walkArlClosedForm(up, row.levels), 1e-15, name + ": recursion");
        for (const RunLengthSettings& settings : {RunLengthSettings{}, everyPair()}) {
            const RunLength inControl = inControlRunLength(p, settings);
            ASSERT_EQ(inControl.status, RunLengthStatus::Computed) << name;
            EXPECT_TRUE(inControl.lowerSideInert) << name;
            EXPECT_EQ(inControl.pairs, row.levels) << name;
            expectClose(inControl.arl.value, walkArlClosedForm(up, row.levels), 1e-9, name + ": ARL0");
            expectClose(inControl.sdrl.value, walk.sdrl, 1e-9, name + ": SDRL0");
            expectHolds(inControl.arl, walkArlClosedForm(up, row.levels), name + ": ARL0");
            expectHolds(inControl.sdrl, walk.sdrl, name + ": SDRL0");
            // What the errors of the probabilities (some 4.4e-16 each) can move the ARL by.
            const double arl = inControl.arl.value;
            EXPECT_LT(inControl.arl.error(), 1e-12 * arl + 1e-15 * arl * arl) << name;
            // Out of control from the start: the walk with the other probability.
            const RunLength outOfControl = outOfControlRunLength(p, settings);
            const WalkMoments after = walkMoments(row.after, row.levels);
            expectClose(outOfControl.arl.value, after.arl, 1e-9, name + ": ARL1");
            expectClose(outOfControl.sdrl.value, after.sdrl, 1e-9, name + ": SDRL1");
            expectHolds(outOfControl.arl, after.arl, name + ": ARL1");
            expectHolds(outOfControl.sdrl, after.sdrl, name + ": SDRL1");
        }
        // The lower sum alone, mirrored: 2 |S-| moves up with the probability of a failure.
        const SimulationParameters mirrored = schemeOf(1 - row.theta, row.after, 1, 0.5, 1e300, 0.5, -row.h, 0);
        const RunLength lower = inControlRunLength(mirrored, {});
        EXPECT_TRUE(lower.upperSideInert) << name;
        expectClose(lower.arl.value, walkArlClosedForm(up, row.levels), 1e-9, name + ": the lower sum");
        expectClose(lower.sdrl.value, walk.sdrl, 1e-9, name + ": the lower sum's SDRL");
    }
}

// ---- A dense chain of the test's own ----

// The binomial probabilities C(n, x) p^x q^(n - x) by products in long double.
std::vector<Extended> binomial(int trials, Extended p) {
    std::vector<Extended> probabilities;
    for (int x = 0; x <= trials; ++x) {
        Extended c = 1;
        for (int i = 0; i < x; ++i) c = c * (trials - i) / (i + 1);
        probabilities.push_back(c * std::pow(p, static_cast<Extended>(x)) *
                                std::pow(1 - p, static_cast<Extended>(trials - x)));
    }
    return probabilities;
}

// The upper sum alone: every value it reaches from 0 with the run's arithmetic (one rounding of
// the long double sum to double), the matrix I - Q over them, and ARL and SDRL by Gaussian
// elimination in long double: (I - Q) L = 1 and (I - Q) M = 2 L - 1, SDRL = sqrt(M - L^2).
WalkMoments denseUpperChain(double theta, int trials, double k, double h) {
    const Extended p = static_cast<Extended>(successThreshold(theta)) / RandomPeriod;
    const std::vector<Extended> probabilities = binomial(trials, p);
    std::map<double, int> number{{0.0, 0}};
    std::vector<double> values{0.0};
    std::vector<std::vector<Extended>> q;
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::vector<Extended> row(values.size(), 0);
        for (int x = 0; x <= trials; ++x) {
            const auto next = static_cast<double>(static_cast<Extended>(x) - static_cast<Extended>(k) +
                                                  static_cast<Extended>(values[i]));
            const double value = next < 0.0 ? 0.0 : next;
            if (value > h) continue;
            auto [at, made] = number.emplace(value, static_cast<int>(values.size()));
            if (made) values.push_back(value);
            if (static_cast<std::size_t>(at->second) >= row.size())
                row.resize(static_cast<std::size_t>(at->second) + 1, 0);
            row[static_cast<std::size_t>(at->second)] += probabilities[static_cast<std::size_t>(x)];
        }
        q.push_back(row);
        if (values.size() > 2000) {
            ADD_FAILURE() << "the dense chain grows too large";
            return {0, 0};
        }
    }
    const std::size_t n = values.size();
    // The augmented system [I - Q | 1 | 0], eliminated; then the second right-hand side.
    std::vector<std::vector<Extended>> a(n, std::vector<Extended>(n + 1, 0));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) a[i][j] = (i == j ? 1 : 0) - (j < q[i].size() ? q[i][j] : 0);
        a[i][n] = 1;
    }
    const auto solve = [n](std::vector<std::vector<Extended>> m) {
        for (std::size_t c = 0; c < n; ++c) {
            std::size_t pivot = c;
            for (std::size_t r = c + 1; r < n; ++r) {
                if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
            }
            std::swap(m[c], m[pivot]);
            for (std::size_t r = 0; r < n; ++r) {
                if (r == c || m[r][c] == 0) continue;
                const Extended f = m[r][c] / m[c][c];
                for (std::size_t j = c; j <= n; ++j) m[r][j] -= f * m[c][j];
            }
        }
        std::vector<Extended> x(n);
        for (std::size_t i = 0; i < n; ++i) x[i] = m[i][n] / m[i][i];
        return x;
    };
    const std::vector<Extended> l = solve(a);
    for (std::size_t i = 0; i < n; ++i) a[i][n] = 2 * l[i] - 1;
    const std::vector<Extended> m = solve(a);
    return {l[0], std::sqrt(m[0] - l[0] * l[0])};
}

TEST(ClassicRunLength, AnAstronomicalArlStaysWithinItsInterval) {
    // p = 1/4 and 25 levels: about 3^25 observations, where the errors of the probabilities
    // (some 1e-16 each) move the ARL by some ARL^2 1e-16.
    const SimulationParameters p = schemeOf(0.25, 0.25, 1, 0.5, 12.0, 0.5, -1e300, 0);
    const RunLength r = inControlRunLength(p, {});
    ASSERT_EQ(r.status, RunLengthStatus::Computed);
    const WalkMoments walk = walkMoments(0.25L, 25);
    expectHolds(r.arl, walk.arl, "ARL0 of about 2.5e12");
    expectHolds(r.sdrl, walk.sdrl, "SDRL0 of about 2.5e12");
    EXPECT_LT(r.arl.error(), 1e-2 * r.arl.value);
}

TEST(ClassicRunLength, AgreesWithADenseChainOfTheTestsOwn) {
    struct Row {
        double theta;
        int trials;
        double k;
        double h;
    };
    // Dyadic designs, and the decimal ones whose sums take few values: in most, the rounding of
    // the sums makes their values countless.
    const Row rows[] = {{0.3, 3, 1.5, 4.0},    {0.2, 4, 1.25, 3.5}, {0.1, 5, 1.0, 5.0},
                        {0.15, 6, 1.125, 4.5}, {0.45, 1, 0.3, 0.9}, {0.3, 1, 0.2, 0.8}};
    for (const Row& row : rows) {
        const std::string name = "theta " + std::to_string(row.theta) + ", N " + std::to_string(row.trials) + ", K " +
                                 std::to_string(row.k) + ", h " + std::to_string(row.h);
        const WalkMoments dense = denseUpperChain(row.theta, row.trials, row.k, row.h);
        const SimulationParameters p = schemeOf(row.theta, row.theta, row.trials, row.k, row.h, 0.0, -1e300, 0);
        for (const RunLengthSettings& settings : {RunLengthSettings{}, everyPair()}) {
            const RunLength r = inControlRunLength(p, settings);
            ASSERT_EQ(r.status, RunLengthStatus::Computed) << name;
            expectClose(r.arl.value, dense.arl, 1e-9, name + ": ARL");
            expectClose(r.sdrl.value, dense.sdrl, 1e-9, name + ": SDRL");
            expectHolds(r.arl, dense.arl, name + ": ARL");
            expectHolds(r.sdrl, dense.sdrl, name + ": SDRL");
        }
    }
}

TEST(ClassicRunLength, SidesNeverNonzeroTogetherAddTheirAlarmRates) {
    // K+ - h+ >= K- - h-: an outcome that lifts S+ above 0 takes S- to 0 and back, so the two
    // sums are never nonzero together, and 1/ARL = 1/ARL+ + 1/ARL- holds exactly.
    struct Row {
        double theta;
        int trials;
        double kPlus;
        double hPlus;
        double kMinus;
        double hMinus;
    };
    const Row rows[] = {{0.3, 5, 3.0, 1.0, 1.0, -1.0},
                        {0.5, 4, 3.5, 1.5, 0.5, -1.5},
                        {0.25, 6, 3.0, 2.0, 0.5, -0.5},
                        {0.3, 8, 4.3, 1.8, 0.9, -1.5}};
    for (const Row& row : rows) {
        ASSERT_GE(row.kPlus - row.hPlus, row.kMinus - row.hMinus);
        const std::string name = "N " + std::to_string(row.trials) + ", K+ " + std::to_string(row.kPlus);
        const SimulationParameters both =
            schemeOf(row.theta, 0.6, row.trials, row.kPlus, row.hPlus, row.kMinus, row.hMinus, 0);
        SimulationParameters upper = both;
        upper.hMinus = -1e300;
        SimulationParameters lower = both;
        lower.hPlus = 1e300;
        for (const bool inControl : {true, false}) {
            const auto figure = [inControl](const SimulationParameters& p) {
                return inControl ? inControlRunLength(p, {}) : outOfControlRunLength(p, {});
            };
            const RunLength r = figure(both);
            const RunLength plus = figure(upper);
            const RunLength minus = figure(lower);
            ASSERT_EQ(r.status, RunLengthStatus::Computed) << name;
            const Extended rate =
                1 / static_cast<Extended>(plus.arl.value) + 1 / static_cast<Extended>(minus.arl.value);
            expectClose(1 / r.arl.value, rate, 1e-9, name + (inControl ? ": in control" : ": out of control"));
        }
    }
}

TEST(ClassicRunLength, SchemesWithoutAChain) {
    // Neither sum can leave 0: K+ at least the largest count, K- at most the smallest.
    const RunLength never = inControlRunLength(schemeOf(0.3, 0.3, 4, 4.0, 1.0, 0.0, -1.0, 0), {});
    EXPECT_EQ(never.status, RunLengthStatus::NeverAlarms);
    EXPECT_EQ(never.arl.value, Infinite);
    EXPECT_EQ(never.arl.low, Infinite);
    EXPECT_EQ(never.sdrl.value, Infinite);
    // One side pinned, the other's limit beyond 2^40 observations: only a lower bound.
    const RunLength far = inControlRunLength(schemeOf(0.3, 0.3, 4, 1.0, 1e300, 0.0, -1.0, 0), {});
    EXPECT_EQ(far.status, RunLengthStatus::BeyondReach);
    EXPECT_GE(far.arl.low, FarObservations);
    EXPECT_EQ(far.arl.high, Infinite);
    // A probability of 0: every count is 0, S- falls by 1/2 per observation and alarms below
    // -2 at the fifth. With no trials at all the same.
    for (const SimulationParameters& p :
         {schemeOf(0.0, 1.0, 6, 1.0, 3.0, 0.5, -2.0, 0), schemeOf(0.4, 0.4, 0, 1.0, 3.0, 0.5, -2.0, 0)}) {
        const RunLength certain = inControlRunLength(p, {});
        ASSERT_EQ(certain.status, RunLengthStatus::Computed);
        expectClose(certain.arl.value, 5, 1e-12, "a certain count of 0");
        EXPECT_LE(certain.sdrl.value, 1e-5);
        expectHolds(certain.arl, 5, "a certain count of 0");
    }
    // A probability of 1 out of control: every count is 6, S+ rises by 5 and passes 12 at the third.
    const RunLength rising = outOfControlRunLength(schemeOf(0.0, 1.0, 6, 1.0, 12.0, 0.5, -2.0, 0), {});
    expectClose(rising.arl.value, 3, 1e-12, "a certain count of 6");
    // A limit below 0 alarms at once.
    const RunLength atOnce = inControlRunLength(schemeOf(0.3, 0.3, 4, 4.0, -1.0, 0.0, -1.0, 0), {});
    expectClose(atOnce.arl.value, 1, 1e-12, "a negative limit");
}

TEST(ClassicRunLength, BothFiguresAtOnceAreTheSameAsApart) {
    const SimulationParameters p = schemeOf(0.1, 0.2, 10, 1.3, 3.1, 0.7, -3.3, 20);
    RunLengthSettings settings;
    settings.threads = 2;
    const ClassicRunLengths both = classicRunLengths(p, settings);
    const RunLength in = inControlRunLength(p, {});
    const RunLength out = outOfControlRunLength(p, {});
    EXPECT_EQ(both.inControl.arl.value, in.arl.value);
    EXPECT_EQ(both.inControl.sdrl.high, in.sdrl.high);
    EXPECT_EQ(both.outOfControl.arl.value, out.arl.value);
    EXPECT_GT(in.arl.value, out.arl.value);
    EXPECT_LT(in.arl.error(), 1e-9 * in.arl.value);
    EXPECT_LT(in.sdrl.error(), 1e-9 * in.sdrl.value);
}

TEST(ClassicRunLength, AChainHeldShortStillHoldsTheFigures) {
    const SimulationParameters p = schemeOf(0.1, 0.2, 10, 1.3, 3.1, 0.7, -3.3, 20);
    const RunLength whole = inControlRunLength(p, {});
    ASSERT_EQ(whole.status, RunLengthStatus::Computed);
    ASSERT_FALSE(whole.heldShort) << "the design's chain is held whole";
    struct Limit {
        std::int64_t pairs;
        std::int64_t outcomes;
        std::int64_t fewestPairs;  // that the chain stops at
    };
    const Limit limits[] = {{256, DefaultRunLengthOutcomes, 256},
                            {2048, DefaultRunLengthOutcomes, 2048},
                            // Pairs of some ten outcomes each.
                            {DefaultRunLengthPairs, 20000, 1000}};
    for (const Limit& limit : limits) {
        const std::string name =
            std::to_string(limit.pairs) + " pairs, " + std::to_string(limit.outcomes) + " outcomes";
        RunLengthSettings settings;
        settings.maxPairs = limit.pairs;
        settings.maxOutcomes = limit.outcomes;
        const RunLength held = inControlRunLength(p, settings);
        ASSERT_EQ(held.status, RunLengthStatus::Computed) << name;
        EXPECT_TRUE(held.heldShort) << name;
        // The chain stops after the observation that passed the limit.
        EXPECT_GE(held.pairs, limit.fewestPairs) << name;
        EXPECT_LT(held.pairs, whole.pairs) << name;
        EXPECT_GT(held.exitProbability, whole.exitProbability) << name;
        expectHolds(held.arl, whole.arl.value, name + ": ARL0");
        expectHolds(held.sdrl, whole.sdrl.value, name + ": SDRL0");
        EXPECT_GT(held.arl.error(), whole.arl.error()) << name;
    }
}

TEST(ClassicRunLength, ChainsHeldWithinTheirMemoryAreHeldToWhatFitsInIt) {
    struct Row {
        std::int64_t bytes;
        RunLengthCaps caps;
    };
    const Row rows[] = {
        {RunLengthChainBytes, {DefaultRunLengthPairs, DefaultRunLengthOutcomes}},
        {std::int64_t{64} << 30, {DefaultRunLengthPairs, DefaultRunLengthOutcomes}},
        // The pairs reach theirs at a quarter of the way.
        {std::int64_t{256} << 20, {DefaultRunLengthPairs, std::int64_t{1} << 20}},
        {std::int64_t{16} << 20, {std::int64_t{1} << 14, std::int64_t{1} << 16}},
        {1000, {1, 3}},
        {0, {1, 1}},
        {-1, {1, 1}},
    };
    for (const Row& row : rows) {
        const RunLengthCaps caps = runLengthCapsWithin(row.bytes);
        EXPECT_EQ(caps.pairs, row.caps.pairs) << row.bytes;
        EXPECT_EQ(caps.outcomes, row.caps.outcomes) << row.bytes;
    }
}

// ---- The false-alarm probability ----

TEST(FalseAlarm, AgreesWithTheStoppingTimeDistribution) {
    const SimulationParameters designs[] = {
        schemeOf(0.1, 0.2, 10, 1.3, 3.1, 0.7, -3.3, 20), schemeOf(0.25, 0.5, 1, 0.5, 2.5, 0.125, -1, 10),
        schemeOf(0.3, 0.4, 20, 6.5, 4, 5.5, -4, 60), schemeOf(0.3, 0.5, 5, 1.9, 3.1, 1.1, -2.9, 1)};
    for (const SimulationParameters& p : designs) {
        const OperatingCharacteristics c = operatingCharacteristics(exactStoppingTime(p, {}, {}), p.tau);
        const FalseAlarm f = falseAlarmProbability(p, {});
        const std::string name = "tau " + std::to_string(p.tau);
        // The two intervals hold the same figure.
        EXPECT_LE(std::max(f.pfa.low, c.pfa.low), std::min(f.pfa.high, c.pfa.high)) << name;
        expectClose(f.pfa.value, c.pfa.value, 1e-9, name);
        if (p.tau <= 1) {
            EXPECT_EQ(f.pfa.value, 0.0);
        }
    }
}

TEST(FalseAlarm, AChainHeldShortStillHoldsTheFigure) {
    const SimulationParameters p = schemeOf(0.1, 0.2, 10, 1.3, 3.1, 0.7, -3.3, 20);
    std::int32_t width = 0;
    const FalseAlarm whole =
        falseAlarmProbability(p, {}, [&](PairChain& chain, const std::vector<char>&) { width = chain.row().width(); });
    ASSERT_FALSE(whole.heldShort) << "the design's chain is held whole";
    const std::int64_t bytes[] = {400000, 100000, 20000,
                                  // (0, 0) with its row and no more; nothing at all.
                                  falseAlarmChainBytes(1, width), 0};
    for (const std::int64_t most : bytes) {
        const std::string name = std::to_string(most) + " bytes";
        std::int64_t outcomes = 0;
        const FalseAlarm held =
            falseAlarmProbability(p, {DefaultRunLengthTolerance, most},
                                  [&](PairChain& chain, const std::vector<char>&) { outcomes = chain.outcomesMade(); });
        EXPECT_TRUE(held.heldShort) << name;
        EXPECT_LE(falseAlarmChainBytes(held.pairs, outcomes), std::max<std::int64_t>(most, FalseAlarmPairBytes))
            << name;
        expectHolds(held.pfa, whole.pfa.value, name);
        EXPECT_GT(held.pfa.error(), whole.pfa.error()) << name;
        // The runs that leave the chain count as alarms.
        EXPECT_GT(held.pfa.value, whole.pfa.value) << name;
        EXPECT_LE(held.pfa.high, 1.0) << name;
    }
}

// ---- Limits for a target ----

void expectSolved(const SimulationParameters& design, const LimitGoal& goal, const std::string& name,
                  bool onOneThreadToo = false) {
    LimitSettings settings;
    settings.threads = 4;
    const LimitSolution s = solveLimit(design, goal, settings);
    ASSERT_EQ(s.outcome, LimitOutcome::Found) << name;
    EXPECT_TRUE(s.chosen.meets) << name;
    EXPECT_EQ(s.distance, s.chosen.low) << name;
    EXPECT_LE(s.chosen.low, s.chosen.high) << name;
    ASSERT_TRUE(s.hasLowerStep) << name;
    EXPECT_FALSE(s.lowerStep.meets) << name;
    EXPECT_EQ(s.lowerStep.high, s.chosen.low) << name << ": the steps are adjacent";
    const bool arl = goal.target == LimitTarget::InControlArl;
    if (arl) {
        EXPECT_GE(s.chosen.figure.value, goal.value) << name;
        EXPECT_LT(s.lowerStep.figure.value, goal.value) << name;
    } else {
        EXPECT_LE(s.chosen.figure.value, goal.value) << name;
        EXPECT_GT(s.lowerStep.figure.value, goal.value) << name;
    }
    // Checked apart, each on a chain of its own: the limit found and the largest double below it.
    const double below = std::nextafter(s.distance, 0.0);
    const auto figureAt = [&](double d) {
        const SimulationParameters at = withLimit(design, goal.side, d);
        return arl ? inControlRunLength(at, {}).arl : falseAlarmProbability(at, {}).pfa;
    };
    const Bounded chosen = figureAt(s.distance);
    const Bounded lower = figureAt(below);
    if (arl) {
        EXPECT_GE(chosen.high, goal.value) << name;
        EXPECT_LT(lower.low, goal.value) << name;
    } else {
        EXPECT_LE(chosen.low, goal.value) << name;
        EXPECT_GT(lower.high, goal.value) << name;
    }
    // Both intervals hold the figure there.
    EXPECT_LE(std::max(chosen.low, s.chosen.figure.low), std::min(chosen.high, s.chosen.figure.high)) << name;
    // The same answer on one thread.
    if (!onOneThreadToo) return;
    settings.threads = 1;
    const LimitSolution one = solveLimit(design, goal, settings);
    EXPECT_EQ(one.distance, s.distance) << name;
    EXPECT_EQ(one.chosen.figure.value, s.chosen.figure.value) << name;
    EXPECT_EQ(one.lowerStep.figure.value, s.lowerStep.figure.value) << name;
}

TEST(LimitSearch, TheLimitMeetsTheTargetAndTheNextLowerStepDoesNot) {
    // The Bernoulli walk with p = 1/2: ARL0 = (n + 1)(n + 2) for h = n / 2, so ARL0 >= 100 first
    // at n = 9: every h in [4.5, 5) gives 110, the step below 90.
    const SimulationParameters walk = schemeOf(0.5, 0.5, 1, 0.5, 1.0, 0.5, -1e300, 0);
    const LimitSolution s = solveLimit(walk, {LimitSide::Upper, LimitTarget::InControlArl, 100.0}, {});
    ASSERT_EQ(s.outcome, LimitOutcome::Found);
    EXPECT_EQ(s.chosen.low, 4.5);
    EXPECT_EQ(s.chosen.high, 5.0);
    expectClose(s.chosen.figure.value, 110, 1e-12, "the walk's step");
    expectClose(s.lowerStep.figure.value, 90, 1e-12, "the walk's step below");
    EXPECT_EQ(s.lowerStep.low, 4.0);
    EXPECT_EQ(s.design.hPlus, 4.5);
    expectSolved(walk, {LimitSide::Upper, LimitTarget::InControlArl, 100.0}, "the walk");

    // Dyadic and decimal designs, each side and both, ARL0 and PFA targets.
    const SimulationParameters dyadic = schemeOf(0.25, 0.5, 4, 1.5, 2.0, 0.5, -2.0, 30);
    const SimulationParameters decimal = schemeOf(0.1, 0.2, 10, 1.3, 3.1, 0.7, -3.3, 20);
    for (const LimitSide side : {LimitSide::Upper, LimitSide::Lower, LimitSide::Both}) {
        const std::string which = side == LimitSide::Upper ? "h+" : side == LimitSide::Lower ? "h-" : "h";
        for (const SimulationParameters& design : {dyadic, decimal}) {
            const std::string name = (design.kPlus == 1.5 ? "dyadic, " : "decimal, ") + which;
            // Targets that some limit reaches: short of what the other side alone gives.
            const SimulationParameters alone = withLimit(design, side, Infinite);
            // (Two-sided decimal chains grow fast with the limit: a modest ARL0 for them.)
            const double both = design.kPlus == 1.5 ? 300.0 : 60.0;
            const double arl = side == LimitSide::Both ? both : 0.3 * inControlRunLength(alone, {}).arl.value;
            const double pfa = side == LimitSide::Both ? 0.02 : 0.02 + falseAlarmProbability(alone, {}).pfa.value;
            expectSolved(design, {side, LimitTarget::InControlArl, arl}, name + ", ARL0 " + std::to_string(arl),
                         side != LimitSide::Lower);
            expectSolved(design, {side, LimitTarget::FalseAlarmProbability, pfa},
                         name + ", PFA " + std::to_string(pfa));
        }
    }
}

TEST(LimitSearch, TargetsMetAtZeroHaveNoLowerStep) {
    const SimulationParameters p = schemeOf(0.1, 0.2, 10, 1.3, 3.1, 0.7, -3.3, 20);
    const LimitSolution arl = solveLimit(p, {LimitSide::Upper, LimitTarget::InControlArl, 1.0}, {});
    ASSERT_EQ(arl.outcome, LimitOutcome::Found);
    EXPECT_EQ(arl.distance, 0.0);
    EXPECT_FALSE(arl.hasLowerStep);
    const LimitSolution pfa = solveLimit(p, {LimitSide::Both, LimitTarget::FalseAlarmProbability, 1.0}, {});
    ASSERT_EQ(pfa.outcome, LimitOutcome::Found);
    EXPECT_EQ(pfa.distance, 0.0);
}

TEST(LimitSearch, UnreachableTargetsSayWhy) {
    const SimulationParameters p = schemeOf(0.1, 0.2, 10, 1.3, 3.1, 0.7, -3.3, 20);
    EXPECT_EQ(solveLimit(p, {LimitSide::Upper, LimitTarget::FalseAlarmProbability, 0.0}, {}).outcome,
              LimitOutcome::PfaTargetNotPositive);
    EXPECT_EQ(solveLimit(p, {LimitSide::Both, LimitTarget::FalseAlarmProbability, -0.5}, {}).outcome,
              LimitOutcome::PfaTargetNotPositive);
    EXPECT_EQ(solveLimit(p, {LimitSide::Upper, LimitTarget::InControlArl, std::nan("")}, {}).outcome,
              LimitOutcome::InvalidTarget);
    // The lower side alone alarms after about ARL- observations: no upper limit lifts ARL0 above it.
    const RunLength lowerAlone = inControlRunLength(withLimit(p, LimitSide::Upper, Infinite), {});
    const LimitSolution beyond =
        solveLimit(p, {LimitSide::Upper, LimitTarget::InControlArl, 2 * lowerAlone.arl.value}, {});
    EXPECT_EQ(beyond.outcome, LimitOutcome::BeyondEveryLimit);
    EXPECT_EQ(beyond.limitFigure.value, lowerAlone.arl.value);
    // Nor does any lower limit bring the PFA below that of the upper side alone.
    const FalseAlarm upperAlone = falseAlarmProbability(withLimit(p, LimitSide::Lower, Infinite), {});
    ASSERT_GT(upperAlone.pfa.value, 0.0);
    const LimitSolution pfa =
        solveLimit(p, {LimitSide::Lower, LimitTarget::FalseAlarmProbability, upperAlone.pfa.value / 2}, {});
    EXPECT_EQ(pfa.outcome, LimitOutcome::BeyondEveryLimit);
    // Chains held short, by their pairs or by their outcomes, before the limit that meets it.
    for (const auto& [pairs, outcomes] : {std::pair<std::int64_t, std::int64_t>{200, DefaultRunLengthOutcomes},
                                          std::pair<std::int64_t, std::int64_t>{DefaultRunLengthPairs, 2000}}) {
        LimitSettings settings;
        settings.maxPairs = pairs;
        settings.maxOutcomes = outcomes;
        EXPECT_EQ(solveLimit(p, {LimitSide::Both, LimitTarget::InControlArl, 1e4}, settings).outcome,
                  LimitOutcome::ChainTooLarge)
            << pairs << " pairs, " << outcomes << " outcomes";
    }
    // And the chains of a PFA, whose limit for PFA <= 1e-3 needs some 69000 pairs and 560000
    // outcomes, 25 MB by falseAlarmChainBytes.
    for (const std::int64_t bytes : {std::int64_t{1} << 20, std::int64_t{8} << 20}) {
        LimitSettings settings;
        settings.falseAlarmBytes = bytes;
        EXPECT_EQ(solveLimit(p, {LimitSide::Both, LimitTarget::FalseAlarmProbability, 1e-3}, settings).outcome,
                  LimitOutcome::ChainTooLarge)
            << bytes << " bytes for a PFA";
    }
}

// ---- The delay ----

StoppingTimeDistribution handMade(const std::map<std::int32_t, double>& stops, double unknown) {
    StoppingTimeDistribution d;
    d.stopProbability.assign(MaxRunLength, 0.0);
    for (const auto& [t, p] : stops) d.stopProbability[static_cast<std::size_t>(t - 1)] = p;
    d.unknownMass = unknown;
    return d;
}

TEST(OperatingCharacteristics, AProbabilityIsAtMostOneWhateverItsPartsAddUpTo) {
    // Two stops a unit of double above a half each, before tau; half the runs censored twice over.
    const double aboveHalf = std::nextafter(0.5, 1.0);
    StoppingTimeDistribution d = handMade({{1, aboveHalf}, {2, aboveHalf}}, 0.0);
    d.censored = 2 * aboveHalf;
    d.relativeRounding = 1e-12;
    const OperatingCharacteristics c = operatingCharacteristics(d, 10);
    for (const Bounded& b : {c.pfa, c.censored}) {
        EXPECT_EQ(b.value, 1.0);
        EXPECT_EQ(b.high, 1.0);
        EXPECT_LT(b.low, 1.0);
    }
}

// The conditional distribution of D = T - tau given T >= tau, written out.
struct BruteDelay {
    Extended sd;
    std::vector<std::int32_t> quantiles;
};

BruteDelay bruteDelay(const std::vector<double>& stops, std::int32_t tau) {
    std::vector<std::pair<std::int32_t, Extended>> delays;
    Extended total = 0;
    for (std::int32_t t = 1; t <= static_cast<std::int32_t>(stops.size()); ++t) {
        if (t >= tau && stops[static_cast<std::size_t>(t - 1)] > 0) {
            delays.emplace_back(t - tau, stops[static_cast<std::size_t>(t - 1)]);
            total += stops[static_cast<std::size_t>(t - 1)];
        }
    }
    Extended mean = 0;
    for (const auto& [d, p] : delays) mean += d * p / total;
    Extended variance = 0;
    for (const auto& [d, p] : delays) variance += (d - mean) * (d - mean) * p / total;
    BruteDelay result{std::sqrt(variance), {}};
    for (const double level : DelayQuantileLevels) {
        Extended reached = 0;
        for (const auto& [d, p] : delays) {
            reached += p;
            if (reached >= level * total) {
                result.quantiles.push_back(d);
                break;
            }
        }
    }
    return result;
}

TEST(DelayFigures, AgreeWithTheConditionalDistributionWrittenOut) {
    const std::map<std::int32_t, double> stops{{1, 0.125}, {3, 0.0625},  {5, 0.25},    {6, 0.125},
                                               {9, 0.25},  {12, 0.0625}, {40, 0.0625}, {MaxRunLength, 0.0625}};
    for (const std::int32_t tau : {0, 1, 4, 5, 10, 41}) {
        const StoppingTimeDistribution d = handMade(stops, 0.0);
        const BruteDelay brute = bruteDelay(d.stopProbability, tau);
        const DelayFigures f = delayFigures(d, tau);
        ASSERT_TRUE(f.defined);
        expectClose(f.standardDeviation.value, brute.sd, 1e-14, "tau " + std::to_string(tau));
        expectHolds(f.standardDeviation, brute.sd, "tau " + std::to_string(tau));
        for (std::size_t i = 0; i < DelayQuantileLevels.size(); ++i) {
            EXPECT_EQ(f.quantiles[i].delay, brute.quantiles[i])
                << "tau " << tau << ", level " << DelayQuantileLevels[i];
            EXPECT_EQ(f.quantiles[i].low, brute.quantiles[i]) << "exact probabilities leave no interval";
            EXPECT_EQ(f.quantiles[i].high, brute.quantiles[i]);
        }
    }
    EXPECT_FALSE(delayFigures(handMade({{3, 1.0}}, 0.0), 4).defined);
}

TEST(DelayFigures, IntervalsHoldWhereverTheUnknownMassStops) {
    // 1/64 of the runs stop somewhere unknown: wherever that is, the figures of the whole stay
    // within the intervals of the part that is known.
    const std::map<std::int32_t, double> known{{2, 0.125}, {4, 0.25}, {7, 0.25}, {8, 0.125}, {15, 0.234375}};
    const double unknown = 1.0 / 64;
    const std::int32_t tau = 3;
    const DelayFigures f = delayFigures(handMade(known, unknown), tau);
    ASSERT_TRUE(f.defined);
    for (const std::int32_t at : {1, 3, 4, 7, 9, 15, 16, 200, MaxRunLength}) {
        std::map<std::int32_t, double> whole = known;
        whole[at] += unknown;
        const BruteDelay brute = bruteDelay(handMade(whole, 0.0).stopProbability, tau);
        expectHolds(f.standardDeviation, brute.sd, "the unknown mass at " + std::to_string(at));
        for (std::size_t i = 0; i < DelayQuantileLevels.size(); ++i) {
            EXPECT_LE(f.quantiles[i].low, brute.quantiles[i]) << "at " << at << ", level " << DelayQuantileLevels[i];
            EXPECT_GE(f.quantiles[i].high, brute.quantiles[i]) << "at " << at << ", level " << DelayQuantileLevels[i];
        }
    }
}

TEST(DelayFigures, AgreeWithTheEnginesDistributionWrittenOut) {
    ChainSettings keepAll;
    keepAll.tolerance = 0.0;
    const std::pair<SimulationParameters, ChainSettings> designs[] = {
        {schemeOf(0.25, 0.5, 1, 0.5, 2.5, 0.125, -1, 10), keepAll},
        {schemeOf(0.3, 0.5, 5, 2, 3, 1, -3, 4), keepAll},
        {schemeOf(0.1, 0.2, 10, 1.3, 3.1, 0.7, -3.3, 20), ChainSettings{}}};
    for (const auto& [p, settings] : designs) {
        const StoppingTimeDistribution d = exactStoppingTime(p, settings, {});
        const BruteDelay brute = bruteDelay(d.stopProbability, p.tau);
        const DelayFigures f = delayFigures(d, p.tau);
        ASSERT_TRUE(f.defined);
        expectClose(f.standardDeviation.value, brute.sd, 1e-12, "SD");
        EXPECT_LT(f.standardDeviation.error(), 1e-9 * f.standardDeviation.value);
        for (std::size_t i = 0; i < DelayQuantileLevels.size(); ++i) {
            EXPECT_EQ(f.quantiles[i].delay, brute.quantiles[i]) << "level " << DelayQuantileLevels[i];
            EXPECT_LE(f.quantiles[i].low, f.quantiles[i].delay);
            EXPECT_GE(f.quantiles[i].high, f.quantiles[i].delay);
        }
    }
}

}  // namespace
}  // namespace pagebin::exact
