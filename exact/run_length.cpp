#include "exact/run_length.h"

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "exact/held_chain.h"
#include "exact/pair_chain.h"
#include "exact/success_distribution.h"
#include "exact/worker_pool.h"
#include "random/uniform.h"

namespace pagebin::exact {

namespace {

constexpr Wide Infinity = std::numeric_limits<Wide>::infinity();
constexpr Wide WideUnit = 0x1p-64L;  // the relative rounding of one operation in long double

// gamma(n) = n u / (1 - n u), the relative error of n roundings of unit u on nonnegative terms.
Wide gamma(Wide operations, Wide unit) {
    const Wide nu = operations * unit;
    return nu < 0.5L ? nu / (1.0L - nu) : Infinity;
}

// An interval of long doubles as the Bounded of doubles that holds it: the ends rounded outward.
Bounded outward(Wide value, Wide low, Wide high) {
    auto down = [](Wide x) {
        const auto d = static_cast<double>(x);
        return static_cast<Wide>(d) > x ? std::nextafter(d, -std::numeric_limits<double>::infinity()) : d;
    };
    auto up = [](Wide x) {
        const auto d = static_cast<double>(x);
        return static_cast<Wide>(d) < x ? std::nextafter(d, std::numeric_limits<double>::infinity()) : d;
    };
    return Bounded{static_cast<double>(value), down(low), up(high)};
}

// ---- The delay ----

// The distribution from tau on: p[d] = P(T = tau + d) as computed, the sums of both ends, and
// what the true values may differ by.
struct Delays {
    std::vector<Wide> p;
    std::vector<Wide> upTo;   // [d] = p[0] + ... + p[d]
    std::vector<Wide> after;  // [d] = p[d + 1] + ... + p[last]
    Wide total = 0;
    Wide rho = 0;      // the relative error of each p
    Wide unknown = 0;  // mass that may stop anywhere, tau + 0 .. tau + last included
};

Delays delaysOf(const StoppingTimeDistribution& distribution, std::int32_t tau) {
    Delays delays;
    // A distribution that was not computed (out of memory) has no probabilities.
    if (distribution.stopProbability.size() < static_cast<std::size_t>(MaxRunLength)) return delays;
    const std::int32_t start = std::max(tau, 1);
    for (std::int32_t t = start; t <= MaxRunLength; ++t) {
        delays.p.push_back(distribution.stopProbability[static_cast<std::size_t>(t - 1)]);
    }
    // A distribution that starts before 1 (tau <= 0) has delays from 1 - tau on.
    const std::size_t n = delays.p.size();
    delays.upTo.assign(n, 0);
    delays.after.assign(n, 0);
    Wide sum = 0;
    for (std::size_t d = 0; d < n; ++d) delays.upTo[d] = sum += delays.p[d];
    sum = 0;
    for (std::size_t d = n; d > 0; --d) {
        delays.after[d - 1] = sum;
        sum += delays.p[d - 1];
    }
    delays.total = n > 0 ? delays.upTo.back() : 0;
    // The sums of at most MaxRunLength terms in long double add far less than 2^-50 of error.
    delays.rho = static_cast<Wide>(distribution.relativeRounding) + 0x1p-50L;
    delays.unknown = distribution.unknownMass;
    return delays;
}

}  // namespace

DelayQuantile delayQuantile(const StoppingTimeDistribution& distribution, std::int32_t tau, double level) {
    const Delays delays = delaysOf(distribution, tau);
    const Wide q = level;
    const Wide rho = delays.rho;
    const Wide u = delays.unknown;
    // The run at tau + d has delay d + max(0, 1 - tau) when tau < 1.
    const std::int32_t offset = std::max(0, 1 - tau);
    const auto n = static_cast<std::int32_t>(delays.p.size());
    DelayQuantile quantile{level, n - 1 + offset, n - 1 + offset, n - 1 + offset};
    bool value = false;
    bool possible = false;
    bool certain = false;
    for (std::int32_t d = 0; d < n && !certain; ++d) {
        const Wide reached = delays.upTo[static_cast<std::size_t>(d)];
        const Wide rest = delays.after[static_cast<std::size_t>(d)];
        if (!value && reached >= q * (reached + rest)) {
            quantile.delay = d + offset;
            value = true;
        }
        // At most: all the unknown mass among the delays up to d, the rest as small as it may be.
        const Wide most = reached * (1 + rho) + u;
        if (!possible && most >= q * (most + rest * (1 - rho))) {
            quantile.low = d + offset;
            possible = true;
        }
        // At least: all the unknown mass beyond d.
        const Wide least = reached * (1 - rho);
        if (least >= q * (least + rest * (1 + rho) + u)) {
            quantile.high = d + offset;
            certain = true;
        }
    }
    // Every run stops by the cut-off: the last delay is certain.
    quantile.low = std::min(quantile.low, quantile.delay);
    quantile.high = std::max(quantile.high, quantile.delay);
    return quantile;
}

DelayFigures delayFigures(const StoppingTimeDistribution& distribution, std::int32_t tau) {
    DelayFigures figures;
    const Delays delays = delaysOf(distribution, tau);
    if (!(delays.total > 0)) return figures;
    figures.defined = true;
    const Wide rho = delays.rho;
    const Wide u = delays.unknown;
    const Wide b = delays.total;
    const std::int32_t offset = std::max(0, 1 - tau);
    const Wide longest = static_cast<Wide>(delays.p.size() - 1 + static_cast<std::size_t>(offset));
    Wide delaySum = 0;
    for (std::size_t d = 0; d < delays.p.size(); ++d) delaySum += delays.p[d] * static_cast<Wide>(d + offset);
    const Wide mean = delaySum / b;
    Wide squares = 0;
    for (std::size_t d = 0; d < delays.p.size(); ++d) {
        const Wide deviation = static_cast<Wide>(d + offset) - mean;
        squares += delays.p[d] * deviation * deviation;
    }
    // The true mean lies within [meanLow, meanHigh], as for the CED; the true variance is the
    // true mean square about `mean` less the square of the true mean's distance from `mean`.
    const Wide meanLow = delaySum * (1 - rho) / (b * (1 + rho) + u);
    const Wide meanHigh = (delaySum * (1 + rho) + u * longest) / (b * (1 - rho));
    const Wide farthest = std::max(mean, longest - mean);
    const Wide squaresLow = squares * (1 - rho) / (b * (1 + rho) + u);
    const Wide squaresHigh = (squares * (1 + rho) + u * farthest * farthest) / (b * (1 - rho));
    const Wide shift = std::max(meanHigh - mean, mean - meanLow);
    const Wide varianceLow = std::max<Wide>(0, squaresLow - shift * shift);
    // The rounding of these few lines, far below 2^-50 of each figure.
    figures.standardDeviation = outward(std::sqrt(squares / b), std::sqrt(varianceLow) * (1 - 0x1p-50L),
                                        std::sqrt(squaresHigh) * (1 + 0x1p-50L));
    for (std::size_t i = 0; i < DelayQuantileLevels.size(); ++i) {
        figures.quantiles[i] = delayQuantile(distribution, tau, DelayQuantileLevels[i]);
    }
    return figures;
}

// ---- The classic run lengths ----

RunLengthCaps runLengthCapsWithin(std::int64_t bytes) {
    const auto within = [bytes](std::int64_t most, std::int64_t each) {
        return std::clamp<std::int64_t>(bytes / each, 1, most);
    };
    return {within(DefaultRunLengthPairs, RunLengthPairBytes), within(DefaultRunLengthOutcomes, RunLengthOutcomeBytes)};
}

namespace {

// The pairs are made by stepping the distribution of one run from (0, 0) with every mass that
// comes back to (0, 0) taken out: a run is a sequence of such excursions, so every pair that
// carries a share of the run length is met within one excursion, and the stepping ends with it.
// A transition below the tolerance makes no pair. The stepping ends when the mass still
// travelling falls below the tolerance, when no pair was made for a quarter of the observations
// it took to make the last one and 32 more, when the pairs or their outcomes without an alarm
// reach the settings' most, or at this many observations. Which pairs are held is only a
// choice: the bounds count every run that leaves them.
constexpr std::int32_t MostDiscoverySteps = 1 << 16;

// The observations stepped; `heldShort` tells whether the chain stopped growing at a limit of
// `settings`.
std::int32_t discoverPairs(PairChain& chain, double floor, const RunLengthSettings& settings, bool& heldShort) {
    const OutcomeRow& row = chain.row();
    std::int64_t outcomes = 0;  // without an alarm, of the pairs counted
    std::int32_t counted = 0;
    std::vector<double> mass{1.0};
    std::vector<double> next;
    std::vector<std::int32_t> live{0};
    std::vector<std::int32_t> nextLive;
    std::int32_t lastNewPair = 0;
    std::int32_t t = 1;
    for (; t <= MostDiscoverySteps; ++t) {
        next.resize(static_cast<std::size_t>(chain.pairs()), 0.0);
        nextLive.clear();
        const auto send = [&](std::int32_t s, std::int32_t k, double v) {
            const std::int32_t before = chain.pairs();
            const std::int32_t target = chain.successor(s, k, true);
            if (target == 0) return;  // back at (0, 0): the excursion ended
            if (target >= before) {
                lastNewPair = t;
                next.resize(static_cast<std::size_t>(chain.pairs()), 0.0);
            }
            double& into = next[static_cast<std::size_t>(target)];
            if (into == 0.0) nextLive.push_back(target);
            into += v;
        };
        for (const std::int32_t s : live) {
            const double m = mass[static_cast<std::size_t>(s)];
            const PairChain::Span span = chain.noAlarm(s);
            if (span.first == span.end) continue;
            const std::int32_t peak = std::clamp(row.mode, span.first, span.end - 1);
            for (std::int32_t k = peak; k < span.end; ++k) {
                const double v = m * row.probability[static_cast<std::size_t>(k)];
                if (v < floor) break;
                send(s, k, v);
            }
            for (std::int32_t k = peak - 1; k >= span.first; --k) {
                const double v = m * row.probability[static_cast<std::size_t>(k)];
                if (v < floor) break;
                send(s, k, v);
            }
        }
        for (const std::int32_t s : live) mass[static_cast<std::size_t>(s)] = 0.0;
        mass.resize(next.size(), 0.0);
        Wide travelling = 0;
        for (const std::int32_t s : nextLive) {
            travelling += next[static_cast<std::size_t>(s)];
            mass[static_cast<std::size_t>(s)] = next[static_cast<std::size_t>(s)];
            next[static_cast<std::size_t>(s)] = 0.0;
        }
        live.swap(nextLive);
        for (; counted < chain.pairs(); ++counted) {
            const PairChain::Span span = chain.noAlarm(counted);
            outcomes += span.end - span.first;
        }
        heldShort = chain.pairs() >= settings.maxPairs || outcomes >= settings.maxOutcomes;
        if (travelling < floor || heldShort || t >= lastNewPair + lastNewPair / 4 + 32) break;
    }
    return std::min(t, MostDiscoverySteps);
}

// The equations of the chain on the pairs held: Q[s][j], the probability of stepping from pair s
// to pair j without an alarm, by rows, and exit[s], a bound from above on the probability of
// stepping from s to where the pairs held do not tell (a pair not made, or an outcome outside
// the row whose alarm is not known).
struct Equations {
    std::vector<std::int64_t> rowBegin;
    std::vector<std::int32_t> column;
    std::vector<double> q;
    std::vector<Wide> exit;
    // A bound on the relative error of every q and every exit against the true probabilities.
    Wide entryError = 0;
};

using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using Vector = Eigen::VectorXd;
using IncompleteLU = Eigen::IncompleteLUT<double, int>;

SparseMatrix matrixOf(const Equations& equations) {
    const auto n = static_cast<Eigen::Index>(equations.exit.size());
    std::vector<Eigen::Triplet<double, int>> entries;
    entries.reserve(equations.q.size() + equations.exit.size());
    for (Eigen::Index s = 0; s < n; ++s) {
        const auto row = static_cast<std::size_t>(s);
        double diagonal = 1.0;
        for (auto e = equations.rowBegin[row]; e < equations.rowBegin[row + 1]; ++e) {
            const std::int32_t j = equations.column[static_cast<std::size_t>(e)];
            const double q = equations.q[static_cast<std::size_t>(e)];
            if (j == s) {
                diagonal = 1.0 - q;
            } else {
                entries.emplace_back(static_cast<int>(s), j, -q);
            }
        }
        entries.emplace_back(static_cast<int>(s), static_cast<int>(s), diagonal);
    }
    SparseMatrix matrix(n, n);
    matrix.setFromTriplets(entries.begin(), entries.end());
    return matrix;
}

// An incomplete LU factorization made for another matrix of the same pairs, used as it is: the
// chains of nearby limits differ in a few transitions, so it still preconditions them well.
class SharedPreconditioner {
public:
    SharedPreconditioner() = default;
    void use(const IncompleteLU* factors) { shared = factors; }
    template <typename Matrix>
    SharedPreconditioner& analyzePattern(const Matrix&) {
        return *this;
    }
    template <typename Matrix>
    SharedPreconditioner& factorize(const Matrix&) {
        return *this;
    }
    template <typename Matrix>
    SharedPreconditioner& compute(const Matrix&) {
        return *this;
    }
    template <typename Rhs>
    Vector solve(const Rhs& b) const {
        return shared->solve(b);
    }
    Eigen::ComputationInfo info() const { return Eigen::Success; }

private:
    const IncompleteLU* shared = nullptr;
};

// Approximate solves of (I - Q) y = b in double: BiCGSTAB with an incomplete LU factorization as
// its preconditioner (the one given, else one of its own), or, where that does not converge, the
// sparse LU factorization, whose fill-reducing ordering takes much longer on these chains. Only
// the residual of what they return matters for the bounds.
class Inverse {
public:
    Inverse(const SparseMatrix& matrix, const IncompleteLU* factors) : matrix(matrix) {
        if (factors != nullptr) {
            shared.preconditioner().use(factors);
            configure(shared);
            // A chain that differs too much from the one factorized gets its own soon.
            shared.setMaxIterations(SharedIterations);
            shared.compute(matrix);
            mode = Mode::Shared;
        } else {
            ownIterative();
        }
    }

    bool failed() const { return mode == Mode::Direct && direct.info() != Eigen::Success; }

    // The solution for b, starting from `guess` when it is given.
    Vector solve(const Vector& b, const Vector* guess) {
        for (;;) {
            switch (mode) {
                case Mode::Shared: {
                    Vector y = solveWith(shared, b, guess);
                    if (shared.info() == Eigen::Success) return y;
                    ownIterative();
                    break;
                }
                case Mode::Own: {
                    Vector y = solveWith(own, b, guess);
                    if (own.info() == Eigen::Success) return y;
                    factorize();
                    break;
                }
                case Mode::Direct:
                    if (direct.info() != Eigen::Success) {
                        return Vector::Constant(b.size(), std::numeric_limits<double>::quiet_NaN());
                    }
                    return direct.solve(b);
            }
        }
    }

private:
    static constexpr int Fill = 4;
    static constexpr double Tolerance = 1e-14;
    static constexpr int MostIterations = 1000;
    static constexpr int SharedIterations = 50;
    enum class Mode { Shared, Own, Direct };

    template <typename Solver>
    static Vector solveWith(const Solver& solver, const Vector& b, const Vector* guess) {
        if (guess != nullptr) return solver.solveWithGuess(b, *guess);
        return solver.solve(b);
    }

    template <typename Solver>
    static void configure(Solver& solver) {
        solver.setTolerance(Tolerance);
        solver.setMaxIterations(MostIterations);
    }

    void ownIterative() {
        mode = Mode::Own;
        own.preconditioner().setFillfactor(Fill);
        configure(own);
        own.compute(matrix);
        if (own.info() != Eigen::Success) factorize();
    }

    void factorize() {
        mode = Mode::Direct;
        direct.analyzePattern(matrix);
        direct.factorize(matrix);
    }

    const SparseMatrix& matrix;
    Eigen::BiCGSTAB<SparseMatrix, SharedPreconditioner> shared;
    Eigen::BiCGSTAB<SparseMatrix, IncompleteLU> own;
    Eigen::SparseLU<SparseMatrix, Eigen::COLAMDOrdering<int>> direct;
    Mode mode = Mode::Own;
};

// The solution x of (I - Q) x = b for the true Q, near the computed one. With r = b - (I - Q) y
// the residual of any y, x - y = G r for G = (I - Q)^-1 >= 0, so |x - y| <= G |r| <= max|r| G 1
// <= max|r| * Reach componentwise, Reach a bound on the largest run length of the chain held
// (G 1). The residual is computed in long double, its rounding bounded on top, and so is what the
// error of the entries of Q can add to it.
struct Solution {
    std::vector<Wide> x;
    Wide residual = Infinity;  // a bound on max |r| against the true Q
    Wide largest = 0;          // max |x|
};

class System {
public:
    System(const Equations& equations, Inverse& inverse) : equations(equations), inverse(inverse) {}

    // Solves in double, then refines in long double while the residual as computed is above
    // what its rounding and the errors of the entries leave open anyway.
    Solution solve(const std::vector<Wide>& b, const std::vector<Wide>* guess) const {
        const std::size_t n = b.size();
        Vector right(static_cast<Eigen::Index>(n));
        for (std::size_t i = 0; i < n; ++i) right[static_cast<Eigen::Index>(i)] = static_cast<double>(b[i]);
        Vector start;
        if (guess != nullptr) {
            start.resize(static_cast<Eigen::Index>(n));
            for (std::size_t i = 0; i < n; ++i) start[static_cast<Eigen::Index>(i)] = static_cast<double>((*guess)[i]);
        }
        const Vector first = inverse.solve(right, guess != nullptr ? &start : nullptr);
        Solution best;
        best.x.resize(n);
        for (std::size_t i = 0; i < n; ++i) best.x[i] = first[static_cast<Eigen::Index>(i)];
        std::vector<Wide> r(n);
        Residual residual = residualOf(b, best.x, r);
        for (int round = 0; round < 3 && residual.computed > residual.open; ++round) {
            for (std::size_t i = 0; i < n; ++i) right[static_cast<Eigen::Index>(i)] = static_cast<double>(r[i]);
            const Vector correction = inverse.solve(right, nullptr);
            std::vector<Wide> refined = best.x;
            for (std::size_t i = 0; i < n; ++i) refined[i] += correction[static_cast<Eigen::Index>(i)];
            std::vector<Wide> nextR(n);
            const Residual next = residualOf(b, refined, nextR);
            if (!(next.bound < residual.bound)) break;
            best.x.swap(refined);
            r.swap(nextR);
            residual = next;
        }
        best.residual = residual.bound;
        for (const Wide v : best.x) best.largest = std::max(best.largest, std::fabs(v));
        return best;
    }

private:
    struct Residual {
        Wide computed = 0;  // max |r| as computed
        Wide open = 0;      // the largest bound on its rounding and on the errors of the entries
        Wide bound = 0;     // max of |r| and both, component by component
    };

    // r = b - (I - Q) x in long double, with the bound on the rounding of r and on what the
    // errors of the entries of Q add, entryError * Q |x|; infinite when r is not a number.
    Residual residualOf(const std::vector<Wide>& b, const std::vector<Wide>& x, std::vector<Wide>& r) const {
        Residual result;
        for (std::size_t s = 0; s < b.size(); ++s) {
            Wide sum = b[s] - x[s];
            Wide spread = 0;
            for (auto e = equations.rowBegin[s]; e < equations.rowBegin[s + 1]; ++e) {
                const auto j = static_cast<std::size_t>(equations.column[static_cast<std::size_t>(e)]);
                const Wide term = equations.q[static_cast<std::size_t>(e)] * x[j];
                sum += term;
                spread += std::fabs(term);
            }
            r[s] = sum;
            const Wide terms = static_cast<Wide>(equations.rowBegin[s + 1] - equations.rowBegin[s]) + 3;
            const Wide open = gamma(2 * terms, WideUnit) * (std::fabs(b[s]) + std::fabs(x[s]) + spread) +
                              equations.entryError * spread;
            const Wide bound = std::fabs(sum) + open;
            if (!std::isfinite(static_cast<double>(bound))) return {Infinity, Infinity, Infinity};
            result.computed = std::max(result.computed, std::fabs(sum));
            result.open = std::max(result.open, open);
            result.bound = std::max(result.bound, bound);
        }
        return result;
    }

    const Equations& equations;
    Inverse& inverse;
};

struct SideReach {
    bool inert = false;   // left out of the state
    bool pinned = false;  // its sum never leaves 0 and 0 never alarms: it never alarms at all
};

SideReach upperReach(const SimulationParameters& design, std::int32_t largestOutcome) {
    SideReach reach;
    reach.pinned = !(static_cast<double>(largestOutcome) > design.kPlus) && design.hPlus >= 0.0;
    reach.inert = upperSideInert(design.kPlus, design.hPlus, largestOutcome, FarObservations, FarSlack);
    return reach;
}

SideReach lowerReach(const SimulationParameters& design, std::int32_t smallestOutcome) {
    SideReach reach;
    reach.pinned = !(static_cast<double>(smallestOutcome) < design.kMinus) && design.hMinus <= 0.0;
    reach.inert = lowerSideInert(design.kMinus, design.hMinus, smallestOutcome, FarObservations, FarSlack);
    return reach;
}

// E[(T - m)+] and E[T^2] - E[min(T, m)^2] for a run length T whose mean from any pair is at most `mean`:
// by Markov's inequality P(T > 2 mean) <= 1/2 from every pair, so P(T > k B) <= 2^-k for
// B = ceil(2 mean); summed over the blocks of B observations from k0 = floor(m / B) on, with
// sum_{i>=0} 2^-i = 2 and sum i 2^-i = 2.
struct Tail {
    Wide first = 0;
    Wide second = 0;
};

Tail tailBeyond(Wide observations, Wide mean) {
    // P(T > n) <= 2^-k on the k-th block; E[(T - m)+] = sum_{n >= m} P(T > n), and
    // E[T^2] - E[min(T, m)^2] = sum_{n >= m} (2n + 1) P(T > n), with n < (k + 1) B on block k.
    const Wide block = std::ceil(2 * mean);
    const Wide k0 = std::floor(observations / block);
    const Wide share = std::exp2(-k0);
    const Wide a = k0 + 1;
    return {2 * block * share, 2 * block * block * share * (2 * a + 2) + 2 * block * share};
}

// The fewest observations before a side left out for its reach can alarm: its sum moves by at
// most `step` per observation plus the rounding, which stays below 2^-53 of the sum, so after
// n <= 2^50 observations it is below n step e^(1/8) < 1.25 n step; FarObservations at least.
Wide firstFarAlarm(double limit, double step) {
    const Wide observations = std::fabs(static_cast<Wide>(limit)) / (std::fabs(static_cast<Wide>(step)) * 1.25L);
    return std::max<Wide>(FarObservations, std::min<Wide>(observations, 0x1p50L));
}

// The distance at which an outcome that leads to these sums alarms on the searched side, or a
// NaN when the limit that stays fixed alarms on it anyway.
double distanceOf(LimitSide side, const SimulationParameters& design, bool upperInert, bool lowerInert, double plus,
                  double minus) {
    switch (side) {
        case LimitSide::Upper:
            return !lowerInert && minus < design.hMinus ? std::numeric_limits<double>::quiet_NaN() : plus;
        case LimitSide::Lower:
            return !upperInert && plus > design.hPlus ? std::numeric_limits<double>::quiet_NaN() : -minus;
        case LimitSide::Both: break;
    }
    return std::max(plus, -minus);
}

double distanceOfLimits(LimitSide side, const SimulationParameters& design) {
    switch (side) {
        case LimitSide::Upper: return design.hPlus;
        case LimitSide::Lower: return -design.hMinus;
        case LimitSide::Both: break;
    }
    return std::max(design.hPlus, -design.hMinus);
}

}  // namespace

struct HeldChain::Held {
    SimulationParameters design;
    LimitSide side = LimitSide::Upper;
    double distance = 0.0;
    RunLength base;         // what every result shares: the threshold, the sides, the pairs
    bool solvable = false;  // a side alarms: the chain is solved; else `base` is the result
    bool farSide = false;   // a side left out for its reach, not pinned
    Wide farAlarm = 0;      // the fewest observations before it alarms
    std::unique_ptr<PairChain> chain;
    // Per pair: its distance, its outcomes without an alarm at the design's limits, and where
    // their successors and distances start in the flat arrays.
    std::vector<double> ownDistance;
    std::vector<PairChain::Span> spans;
    std::vector<std::int64_t> start;
    std::vector<std::int32_t> target;  // PairChain::None where the successor was not made
    std::vector<double> outcomeDistance;
    double firstAlarmDistance = std::numeric_limits<double>::infinity();  // above distance
    Wide binomialError = 0;
    IncompleteLU factors;
    bool factorsMade = false;
    std::vector<Wide> solutionAtDistance;  // u of the design's own limits, a start for the others

    // The outcomes of pair s without an alarm at d: the part of its span whose distance is at
    // most d (one interval, as S+ and -S- are monotone in the outcome).
    PairChain::Span spanAt(std::size_t s, double d) const {
        PairChain::Span span = spans[s];
        if (d >= distance) return span;
        const std::int64_t offset = start[s] - span.first;
        while (span.first < span.end && !(outcomeDistance[static_cast<std::size_t>(offset + span.first)] <= d)) {
            ++span.first;
        }
        while (span.end > span.first && !(outcomeDistance[static_cast<std::size_t>(offset + span.end - 1)] <= d)) {
            --span.end;
        }
        return span;
    }

    // The pairs that do not alarm at d, in the order they were made ((0, 0) first); all of
    // them from the design's own limits on.
    std::vector<std::int32_t> livePairs(double d) const {
        std::vector<std::int32_t> live;
        live.reserve(spans.size());
        for (std::size_t s = 0; s < spans.size(); ++s) {
            if (d >= distance || ownDistance[s] <= d) live.push_back(static_cast<std::int32_t>(s));
        }
        return live;
    }

    // The equations of the pairs `live` (numbered by their place there) at distance d; with
    // `everyPair`, of every pair in its own place, those that are not live left as x = b.
    Equations equationsAt(double d, const std::vector<std::int32_t>& live, bool everyPair) const {
        if (everyPair && live.size() < spans.size()) {
            std::vector<std::int32_t> all(spans.size());
            for (std::size_t s = 0; s < all.size(); ++s) all[s] = static_cast<std::int32_t>(s);
            std::vector<char> isLive(spans.size(), 0);
            for (const std::int32_t s : live) isLive[static_cast<std::size_t>(s)] = 1;
            Equations equations = equationsAt(d, all, false);
            // A pair that alarms at d is never reached: its row goes.
            Equations kept;
            kept.entryError = equations.entryError;
            kept.exit.assign(all.size(), 0);
            kept.rowBegin.push_back(0);
            for (std::size_t s = 0; s < all.size(); ++s) {
                if (isLive[s]) {
                    for (auto e = equations.rowBegin[s]; e < equations.rowBegin[s + 1]; ++e) {
                        kept.column.push_back(equations.column[static_cast<std::size_t>(e)]);
                        kept.q.push_back(equations.q[static_cast<std::size_t>(e)]);
                    }
                    kept.exit[s] = equations.exit[s];
                }
                kept.rowBegin.push_back(static_cast<std::int64_t>(kept.column.size()));
            }
            return kept;
        }
        const OutcomeRow& row = chain->row();
        const std::size_t n = live.size();
        std::vector<std::int32_t> number;
        if (n < spans.size()) {
            number.assign(spans.size(), PairChain::None);
            for (std::size_t i = 0; i < n; ++i)
                number[static_cast<std::size_t>(live[i])] = static_cast<std::int32_t>(i);
        }
        Equations equations;
        equations.rowBegin.reserve(n + 1);
        equations.rowBegin.push_back(0);
        equations.exit.assign(n, 0);
        std::vector<std::pair<std::int32_t, double>> targets;
        std::int64_t mostTerms = 1;
        const Wide exitRounding = 1 + gamma(static_cast<Wide>(row.width() + 2), WideUnit);
        for (std::size_t i = 0; i < n; ++i) {
            const auto s = static_cast<std::size_t>(live[i]);
            const PairChain::Span span = spanAt(s, d);
            const std::int64_t offset = start[s] - spans[s].first;
            Wide exit = 0;
            targets.clear();
            for (std::int32_t k = span.first; k < span.end; ++k) {
                const double p = row.probability[static_cast<std::size_t>(k)];
                std::int32_t j = target[static_cast<std::size_t>(offset + k)];
                // A successor without an alarm at d does not alarm itself: it is live.
                if (j != PairChain::None && !number.empty()) j = number[static_cast<std::size_t>(j)];
                if (j == PairChain::None) {
                    exit += p;
                } else {
                    targets.emplace_back(j, p);
                }
            }
            if (!PairChain::lowOutsideAlarms(span)) exit += row.outsideLow;
            if (!chain->highOutsideAlarms(span)) exit += row.outsideHigh;
            equations.exit[i] = exit * exitRounding;
            std::sort(targets.begin(), targets.end());
            for (std::size_t a = 0; a < targets.size();) {
                std::size_t b = a;
                Wide sum = 0;
                for (; b < targets.size() && targets[b].first == targets[a].first; ++b) sum += targets[b].second;
                mostTerms = std::max(mostTerms, static_cast<std::int64_t>(b - a));
                equations.column.push_back(targets[a].first);
                equations.q.push_back(static_cast<double>(sum));
                a = b;
            }
            equations.rowBegin.push_back(static_cast<std::int64_t>(equations.column.size()));
        }
        // Each probability is off by binomialRelativeError; a sum of them in long double,
        // rounded to double, adds its terms' roundings and one of double.
        equations.entryError = binomialError + gamma(static_cast<Wide>(mostTerms), WideUnit) + 0x1p-53L;
        for (Wide& exit : equations.exit) exit *= 1 + equations.entryError;
        return equations;
    }

    void stepAt(double d, HeldStep& step) const {
        step.low = 0.0;
        step.high = d < distance ? std::numeric_limits<double>::infinity() : firstAlarmDistance;
        step.reachable.clear();
        for (std::size_t s = 0; s < spans.size(); ++s) {
            if (d < distance && !(ownDistance[s] <= d)) continue;
            for (auto e = start[s]; e < start[s] + (spans[s].end - spans[s].first); ++e) {
                const double v = outcomeDistance[static_cast<std::size_t>(e)];
                if (std::isnan(v)) continue;
                if (v <= d) {
                    step.low = std::max(step.low, v);
                    step.reachable.push_back(v);
                } else {
                    step.high = std::min(step.high, v);
                }
            }
        }
        if (d < distance) step.high = std::min(step.high, firstAlarmDistance);
        std::sort(step.reachable.begin(), step.reachable.end());
        step.reachable.erase(std::unique(step.reachable.begin(), step.reachable.end()), step.reachable.end());
        if (step.reachable.empty()) step.reachable.push_back(0.0);
    }

    RunLength solveAt(double d, bool moments) const {
        RunLength result = base;
        const auto unresolved = [&result] {
            result.status = RunLengthStatus::Unresolved;
            result.arl = {1.0, 1.0, std::numeric_limits<double>::infinity()};
            result.sdrl = {0.0, 0.0, std::numeric_limits<double>::infinity()};
            return result;
        };
        std::vector<std::int32_t> live = livePairs(d);
        result.pairs = static_cast<std::int64_t>(live.size());
        // The factorization of the design's own limits serves the chains of the limits near them,
        // which keep most of its pairs, in the places of every pair; the others are solved on
        // their live pairs alone, with a factorization of their own.
        const bool near = factorsMade && 4 * live.size() >= 3 * spans.size();
        const Equations equations = equationsAt(d, live, near);
        const std::size_t n = equations.exit.size();
        if (n == spans.size() && live.size() < n) {
            live.resize(n);
            for (std::size_t s = 0; s < n; ++s) live[s] = static_cast<std::int32_t>(s);
        }
        result.transitions = static_cast<std::int64_t>(equations.q.size());
        const SparseMatrix matrix = matrixOf(equations);
        Inverse inverse(matrix, near ? &factors : nullptr);
        if (inverse.failed()) return unresolved();
        const System system(equations, inverse);
        std::vector<Wide> start;
        if (!solutionAtDistance.empty()) {
            start.reserve(n);
            for (const std::int32_t s : live) start.push_back(solutionAtDistance[static_cast<std::size_t>(s)]);
        }
        const std::vector<Wide>* guess = start.empty() ? nullptr : &start;

        // u = G 1: the run length of the chain held, a run that leaves it counted as stopped there.
        const Solution u = system.solve(std::vector<Wide>(n, 1), guess);
        if (!(u.residual < 0.5L)) return unresolved();
        const Wide reach = u.largest / (1 - u.residual);  // bounds G 1 in every component
        // w = G exit: the probability of leaving the pairs held before an alarm.
        const Solution w = system.solve(equations.exit, nullptr);
        const Wide uError = u.residual * reach;
        const Wide wError = w.residual * reach;
        const Wide u0 = u.x[0];
        const Wide w0High = w.x[0] + wError;
        result.exitProbability = static_cast<double>(std::max<Wide>(0, w0High));
        if (!std::isfinite(static_cast<double>(reach)) || !std::isfinite(static_cast<double>(wError))) {
            return unresolved();
        }
        // A run that leaves the pairs held at pair s' goes on for a time R whose law is that of
        // a run from s'. Both sums are monotone in their start, so a run from (0, 0) lasts
        // longest: E[R] <= L0 and E[R^2] <= M0. With T = tau + R 1{leaves}, T >= tau and
        //   L0 <= u0 + w0 L0,  M0 <= m0 + 2 f0 L0 + w0 M0
        // (L0 and M0 are finite: an active side alarms after enough of its likeliest extreme
        // outcome).
        Wide arlLow = u0 - uError;
        const Wide arlHigh = w0High < 1 ? (u0 + uError) / (1 - w0High) : Infinity;
        // The side left out for its reach alarms after farAlarm observations at the earliest:
        // the true T is min(T', T_far) >= min(T', farAlarm).
        Tail tail;
        if (farSide && std::isfinite(static_cast<double>(arlHigh))) tail = tailBeyond(farAlarm, arlHigh);
        arlLow = std::max<Wide>(arlLow - tail.first, 1);
        // The rounding of these lines: a few units of long double.
        constexpr Wide Room = 0x1p-56L;
        result.arl = outward(u0, arlLow * (1 - Room), arlHigh * (1 + Room));
        if (!moments) return result;

        // m = G (2u - 1): the mean square of the run length of the chain held.
        std::vector<Wide> twiceLess(n);
        for (std::size_t i = 0; i < n; ++i) twiceLess[i] = 2 * u.x[i] - 1;
        const Solution m = system.solve(twiceLess, nullptr);
        // f = G w: E[tau 1{the run leaves}], tau its time in the pairs held.
        const Solution f = system.solve(w.x, nullptr);
        const Wide mError = (m.residual + 2 * uError) * reach;
        const Wide fError = (f.residual + wError) * reach;
        const Wide m0 = m.x[0];
        const Wide f0High = f.x[0] + fError;
        if (!std::isfinite(static_cast<double>(mError)) || !std::isfinite(static_cast<double>(fError))) {
            return unresolved();
        }
        const Wide squareLow = std::max<Wide>(m0 - mError - tail.second, 1);
        const Wide squareHigh = w0High < 1 ? (m0 + mError + 2 * f0High * arlHigh) / (1 - w0High) : Infinity;
        const Wide variance = std::max<Wide>(0, m0 - u0 * u0);
        const Wide varianceLow = std::max<Wide>(0, squareLow - arlHigh * arlHigh);
        const Wide varianceHigh = squareHigh - arlLow * arlLow;
        result.sdrl =
            outward(std::sqrt(variance), std::sqrt(varianceLow) * (1 - Room), std::sqrt(varianceHigh) * (1 + Room));
        return result;
    }
};

HeldChain::HeldChain(const SimulationParameters& design, double theta, const RunLengthSettings& settings,
                     LimitSide side)
    : held(std::make_unique<Held>()) {
    Held& h = *held;
    h.design = design;
    h.side = side;
    h.distance = distanceOfLimits(side, design);
    RunLength& result = h.base;
    result.threshold = successThreshold(theta);
    const SuccessDistribution distribution = binomialDistribution(design.trials, result.threshold);
    const std::int32_t smallest = distribution.first;
    const std::int32_t largest = distribution.first + static_cast<std::int32_t>(distribution.probabilities.size()) - 1;
    const SideReach upper = upperReach(design, largest);
    const SideReach lower = lowerReach(design, smallest);
    result.upperSideInert = upper.inert;
    result.lowerSideInert = lower.inert;
    constexpr double Infinite = std::numeric_limits<double>::infinity();
    Wide farAlarm = std::numeric_limits<Wide>::infinity();
    if (upper.inert && !upper.pinned) {
        farAlarm = std::min(farAlarm, firstFarAlarm(design.hPlus, static_cast<double>(largest) - design.kPlus));
    }
    if (lower.inert && !lower.pinned) {
        farAlarm = std::min(farAlarm, firstFarAlarm(design.hMinus, static_cast<double>(smallest) - design.kMinus));
    }
    if (upper.inert && lower.inert) {
        result.pairs = 1;
        if (upper.pinned && lower.pinned) {
            result.status = RunLengthStatus::NeverAlarms;
            result.arl = result.sdrl = {Infinite, Infinite, Infinite};
        } else {
            result.status = RunLengthStatus::BeyondReach;
            const auto low = static_cast<double>(farAlarm);
            result.arl = {low, low, Infinite};
            result.sdrl = {0.0, 0.0, Infinite};
        }
        return;
    }
    h.solvable = true;
    h.farSide = std::isfinite(static_cast<double>(farAlarm));
    h.farAlarm = farAlarm;
    h.binomialError = binomialRelativeError(design.trials);
    const double floor = std::max(settings.tolerance, std::numeric_limits<double>::denorm_min());
    h.chain = std::make_unique<PairChain>(design, outcomeRow(distribution, design.trials, settings.tolerance),
                                          result.upperSideInert, result.lowerSideInert);
    PairChain& chain = *h.chain;
    result.discoverySteps = discoverPairs(chain, floor, settings, result.heldShort);
    const auto n = static_cast<std::size_t>(chain.pairs());
    result.pairs = static_cast<std::int64_t>(n);
    h.ownDistance.resize(n);
    h.spans.resize(n);
    h.start.resize(n);
    for (std::size_t s = 0; s < n; ++s) {
        const auto pair = static_cast<std::int32_t>(s);
        h.ownDistance[s] =
            distanceOf(side, design, chain.upperInert(), chain.lowerInert(), chain.plus(pair), chain.minus(pair));
        const PairChain::Span span = chain.noAlarm(pair);
        h.spans[s] = span;
        h.start[s] = static_cast<std::int64_t>(h.target.size());
        for (std::int32_t k = 0; k < chain.row().width(); ++k) {
            double plus = 0.0;
            double minus = 0.0;
            chain.sums(pair, k, plus, minus);
            const double d = distanceOf(side, design, chain.upperInert(), chain.lowerInert(), plus, minus);
            if (k >= span.first && k < span.end) {
                h.target.push_back(chain.successor(pair, k, false));
                h.outcomeDistance.push_back(d);
            } else if (!std::isnan(d)) {
                h.firstAlarmDistance = std::min(h.firstAlarmDistance, d);
            }
        }
    }
    // The factorization and the solution of the design's own limits, shared by every solve.
    const Equations equations = h.equationsAt(h.distance, h.livePairs(h.distance), false);
    const SparseMatrix matrix = matrixOf(equations);
    h.factors.setFillfactor(4);
    h.factors.compute(matrix);
    h.factorsMade = h.factors.info() == Eigen::Success;
    if (h.factorsMade) {
        Inverse inverse(matrix, &h.factors);
        if (!inverse.failed()) {
            const System system(equations, inverse);
            Solution u = system.solve(std::vector<Wide>(n, 1), nullptr);
            if (u.residual < 0.5L) h.solutionAtDistance = std::move(u.x);
        }
    }
}

HeldChain::~HeldChain() = default;

double HeldChain::distance() const { return held->distance; }

RunLength HeldChain::solve(double d, bool moments, HeldStep* step) const {
    if (step != nullptr) {
        if (held->solvable) {
            held->stepAt(d, *step);
        } else {
            *step = HeldStep{0.0, std::numeric_limits<double>::infinity(), {0.0}};
        }
    }
    if (!held->solvable) return held->base;
    return held->solveAt(std::min(d, held->distance), moments);
}

RunLength steadyRunLength(const SimulationParameters& design, double theta, const RunLengthSettings& settings) {
    const HeldChain chain(design, theta, settings, LimitSide::Upper);
    return chain.solve(chain.distance(), true, nullptr);
}

RunLength inControlRunLength(const SimulationParameters& design, const RunLengthSettings& settings) {
    return steadyRunLength(design, design.thetaBefore, settings);
}

RunLength outOfControlRunLength(const SimulationParameters& design, const RunLengthSettings& settings) {
    return steadyRunLength(design, design.thetaAfter, settings);
}

ClassicRunLengths classicRunLengths(const SimulationParameters& design, const RunLengthSettings& settings) {
    ClassicRunLengths figures;
    WorkerPool workers(std::min(settings.threads, 2));
    workers.run(2, [&](std::size_t i) {
        if (i == 0) {
            figures.inControl = inControlRunLength(design, settings);
        } else {
            figures.outOfControl = outOfControlRunLength(design, settings);
        }
    });
    return figures;
}

}  // namespace pagebin::exact
