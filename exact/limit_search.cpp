#include "exact/limit_search.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "exact/held_chain.h"
#include "exact/pair_chain.h"
#include "exact/success_distribution.h"
#include "exact/worker_pool.h"
#include "random/uniform.h"

namespace pagebin::exact {

namespace {

constexpr double Infinite = std::numeric_limits<double>::infinity();
constexpr Wide WideUnit = 0x1p-64L;

Wide gamma(Wide operations, Wide unit) {
    const Wide nu = operations * unit;
    return nu < 0.5L ? nu / (1.0L - nu) : std::numeric_limits<Wide>::infinity();
}

// Within tau - 1 <= MaxRunLength observations a sum stays far below 2^23 steps, where the
// rounding of a step is below 2^-30 of it (as for the stopping-time distribution).
constexpr double BeforeTauSlack = 1.0 + 0x1p-30;

struct Extremes {
    std::int32_t smallest = 0;
    std::int32_t largest = 0;
};

Extremes extremesOf(const SuccessDistribution& distribution) {
    return {distribution.first, distribution.first + static_cast<std::int32_t>(distribution.probabilities.size()) - 1};
}

// The distance from which a side is left out of the state for its reach, for limits at distance
// d >= 0; 0 when its sum never leaves 0.
double upperReach(const SimulationParameters& design, std::int32_t largest, double observations, double slack) {
    return std::max(0.0, static_cast<double>(largest) - design.kPlus) * observations * slack;
}

double lowerReach(const SimulationParameters& design, std::int32_t smallest, double observations, double slack) {
    return -std::min(0.0, static_cast<double>(smallest) - design.kMinus) * observations * slack;
}

// The step around d of the computation on `chain`: for every source pair and row outcome, the
// distance at which the outcome's alarm changes (for Upper the sum S+ after it, unless S- alarms
// anyway; for Lower -S-, unless S+ alarms; for Both the larger of the two). The computation is
// the same for every distance between the largest of them at most d and the smallest above d.
void stepOf(PairChain& chain, LimitSide side, double d, const std::function<bool(std::int32_t)>& isSource,
            LimitStep& step, std::vector<double>& reachable) {
    const SimulationParameters& design = chain.design();
    double low = 0.0;
    double high = Infinite;
    reachable.clear();
    const std::int32_t width = chain.row().width();
    for (std::int32_t s = 0; s < chain.pairs(); ++s) {
        if (!isSource(s)) continue;
        for (std::int32_t k = 0; k < width; ++k) {
            double plus = 0.0;
            double minus = 0.0;
            chain.sums(s, k, plus, minus);
            double value = 0.0;
            switch (side) {
                case LimitSide::Upper:
                    if (minus < design.hMinus) continue;
                    value = plus;
                    break;
                case LimitSide::Lower:
                    if (plus > design.hPlus) continue;
                    value = -minus;
                    break;
                case LimitSide::Both: value = std::max(plus, -minus); break;
            }
            if (value <= d) {
                low = std::max(low, value);
                reachable.push_back(value);
            } else {
                high = std::min(high, value);
            }
        }
    }
    std::sort(reachable.begin(), reachable.end());
    reachable.erase(std::unique(reachable.begin(), reachable.end()), reachable.end());
    step.low = std::max(step.low, low);
    step.high = std::min(step.high, high);
}

// Narrows `step` by the distances where a searched side is left out of the state for its reach.
void narrowByReach(LimitStep& step, LimitSide side, double d, double upper, double lower) {
    const auto by = [&](double reach) {
        if (d < reach) {
            step.high = std::min(step.high, reach);
        } else {
            step.low = std::max(step.low, reach);
        }
    };
    if (side != LimitSide::Lower) by(upper);
    if (side != LimitSide::Upper) by(lower);
}

void judge(LimitStep& step, const LimitGoal& goal) {
    if (goal.target == LimitTarget::InControlArl) {
        step.meets = step.figure.value >= goal.value;
        step.certain = step.meets ? step.figure.low >= goal.value : step.figure.high < goal.value;
    } else {
        step.meets = step.figure.value <= goal.value;
        step.certain = step.meets ? step.figure.high <= goal.value : step.figure.low > goal.value;
    }
}

}  // namespace

SimulationParameters withLimit(const SimulationParameters& design, LimitSide side, double d) {
    SimulationParameters result = design;
    if (side != LimitSide::Lower) result.hPlus = d;
    if (side != LimitSide::Upper) result.hMinus = 0.0 - d;  // +0 for d = 0, as a user writes it
    return result;
}

std::int64_t falseAlarmChainBytes(std::int64_t pairs, std::int64_t outcomes) {
    return pairs * FalseAlarmPairBytes + outcomes * FalseAlarmOutcomeBytes;
}

FalseAlarm falseAlarmProbability(const SimulationParameters& design, const FalseAlarmSettings& settings) {
    return falseAlarmProbability(design, settings, {});
}

FalseAlarm falseAlarmProbability(const SimulationParameters& design, const FalseAlarmSettings& settings,
                                 const std::function<void(PairChain&, const std::vector<char>&)>& inspect) {
    FalseAlarm result;
    const std::int32_t observations = std::min(design.tau, MaxRunLength + 1) - 1;
    const SuccessDistribution distribution = binomialDistribution(design.trials, successThreshold(design.thetaBefore));
    const Extremes extremes = extremesOf(distribution);
    const double count = std::max(observations, 0);
    result.upperSideInert = upperSideInert(design.kPlus, design.hPlus, extremes.largest, count, BeforeTauSlack);
    result.lowerSideInert = lowerSideInert(design.kMinus, design.hMinus, extremes.smallest, count, BeforeTauSlack);
    const double floor = std::max(settings.tolerance, std::numeric_limits<double>::denorm_min());
    PairChain chain(design, outcomeRow(distribution, design.trials, settings.tolerance), result.upperSideInert,
                    result.lowerSideInert);
    const OutcomeRow& row = chain.row();
    std::vector<char> stepped(1, 0);
    std::vector<Wide> mass{1};
    std::vector<Wide> next;
    std::vector<std::int32_t> live{0};
    std::vector<std::int32_t> nextLive;
    // Whether the chain stays within its bytes with this many more pairs and outcomes.
    const auto fits = [&](std::int64_t morePairs, std::int64_t moreOutcomes) {
        return falseAlarmChainBytes(chain.pairs() + morePairs, chain.outcomesMade() + moreOutcomes) <=
               settings.maxBytes;
    };
    Wide alarm = 0;
    Wide unknown = 0;  // mass that may alarm before tau or not
    // Mass of unknown fate too: the runs that leave, before tau, the pairs and rows the chain
    // could make within its bytes. The value counts them as alarms, as a run length held short
    // counts them as stopped: a chain held short errs on the side of the figure that meets a
    // target less easily.
    Wide leftHeld = 0;
    std::int64_t sources = 0;
    for (std::int32_t t = 1; t <= observations; ++t) {
        next.assign(static_cast<std::size_t>(chain.pairs()), 0);
        nextLive.clear();
        Wide leftOut = 0;
        for (const std::int32_t s : live) {
            const Wide m = mass[static_cast<std::size_t>(s)];
            const auto at = static_cast<std::size_t>(s);
            // A row (at most as wide as the row of outcomes) that would take the chain past its
            // bytes: whether the mass alarms now is not known.
            if (!chain.rowMade(s) && !fits(0, row.width())) {
                result.heldShort = true;
                leftHeld += m;
                continue;
            }
            stepped[at] = 1;
            ++sources;
            const PairChain::Span span = chain.noAlarm(s);
            const bool lowAlarms = PairChain::lowOutsideAlarms(span);
            const bool highAlarms = chain.highOutsideAlarms(span);
            const auto a = static_cast<std::size_t>(span.first);
            const auto e = static_cast<std::size_t>(span.end);
            alarm += m * (row.below[a] + row.fromOnward[e] + (lowAlarms ? row.outsideLow : 0) +
                          (highAlarms ? row.outsideHigh : 0));
            unknown += m * ((lowAlarms ? 0 : row.outsideLow) + (highAlarms ? 0 : row.outsideHigh));
            if (span.first == span.end) continue;
            // The likeliest outcomes first, outward from the mode, until a transition falls below
            // the floor; the probabilities only fall off from there.
            const std::int32_t peak = std::clamp(row.mode, span.first, span.end - 1);
            const auto send = [&](std::int32_t k, Wide v) {
                const std::int32_t target = chain.successor(s, k, fits(1, 0));
                if (target == PairChain::None) {
                    // Without an alarm at t, to a pair that would take the chain past its bytes.
                    result.heldShort = true;
                    if (t < observations) leftHeld += v;
                    return;
                }
                if (static_cast<std::size_t>(target) >= next.size()) {
                    next.resize(static_cast<std::size_t>(chain.pairs()), 0);
                    stepped.resize(static_cast<std::size_t>(chain.pairs()), 0);
                }
                Wide& into = next[static_cast<std::size_t>(target)];
                if (into == 0) nextLive.push_back(target);
                into += v;
            };
            std::int32_t high = peak;
            for (; high < span.end; ++high) {
                const Wide v = m * row.probability[static_cast<std::size_t>(high)];
                if (v < floor) break;
                send(high, v);
            }
            std::int32_t low = peak;
            for (; low > span.first; --low) {
                const Wide v = m * row.probability[static_cast<std::size_t>(low - 1)];
                if (v < floor) break;
                send(low - 1, v);
            }
            leftOut += m * (row.sum(span.first, low) + row.sum(high, span.end));
        }
        // Left out without an alarm at t: it may still alarm before tau.
        if (t < observations) unknown += leftOut;
        mass.assign(next.size(), 0);
        Wide travelling = 0;
        for (const std::int32_t s : nextLive) {
            mass[static_cast<std::size_t>(s)] = next[static_cast<std::size_t>(s)];
            travelling += next[static_cast<std::size_t>(s)];
        }
        live.swap(nextLive);
        if (live.empty()) break;
        if (travelling < floor) {
            if (t < observations) unknown += travelling;
            break;
        }
    }
    stepped.resize(static_cast<std::size_t>(chain.pairs()), 0);
    result.pairs = chain.pairs();
    // Every mass is a sum of products of probabilities: per observation one product and at most
    // largestInDegree additions in long double, and the error of the probabilities; on top the
    // few sums of a row's ends and the sum of the alarms over every source.
    const Wide steps = std::max(observations, 0);
    const Wide perObservation = static_cast<Wide>(binomialRelativeError(design.trials)) +
                                gamma(static_cast<Wide>(chain.largestInDegree()) + 2, WideUnit);
    const Wide rho = steps * perObservation + static_cast<Wide>(binomialRelativeError(design.trials)) +
                     gamma(static_cast<Wide>(row.width()) + 8 + static_cast<Wide>(sources), WideUnit);
    const Wide value = alarm + leftHeld;
    const Wide high = (value + unknown) * (1 + rho) * (1 + 0x1p-56L);
    const Wide low = alarm * (1 - rho) * (1 - 0x1p-56L);
    result.pfa = atMostOne({static_cast<double>(value), std::nextafter(static_cast<double>(low), 0.0),
                            std::nextafter(static_cast<double>(high), Infinite)});
    if (result.pfa.value == 0.0) result.pfa.low = 0.0;
    if (inspect) inspect(chain, stepped);
    return result;
}

LimitEvaluation evaluateOn(const HeldChain& chain, const SimulationParameters& design, const LimitGoal& goal,
                           double d) {
    LimitEvaluation evaluation;
    const SimulationParameters at = withLimit(design, goal.side, d);
    HeldStep held;
    const RunLength figure = chain.solve(d, false, &held);
    LimitStep& step = evaluation.step;
    step.low = held.low;
    step.high = held.high;
    evaluation.reachable = std::move(held.reachable);
    evaluation.status = figure.status;
    evaluation.pairs = figure.pairs;
    evaluation.chainFull = figure.heldShort;
    step.figure = figure.arl;
    if (figure.status == RunLengthStatus::Unresolved) step.low = step.high = d;
    const Extremes extremes = extremesOf(binomialDistribution(at.trials, figure.threshold));
    narrowByReach(step, goal.side, d, upperReach(at, extremes.largest, FarObservations, FarSlack),
                  lowerReach(at, extremes.smallest, FarObservations, FarSlack));
    judge(step, goal);
    return evaluation;
}

namespace {

// The settings of a chain of an ARL0 at `tolerance`.
RunLengthSettings runLengthSettingsOf(const LimitSettings& settings, double tolerance) {
    RunLengthSettings chain;
    chain.tolerance = tolerance;
    chain.maxPairs = settings.maxPairs;
    chain.maxOutcomes = settings.maxOutcomes;
    return chain;
}

// The figure of the goal at distance d, and its step, on a chain of its own made with the
// settings' caps for the goal and `tolerance`.
LimitEvaluation evaluateLimit(const SimulationParameters& design, const LimitGoal& goal, double d,
                              const LimitSettings& settings, double tolerance) {
    LimitEvaluation evaluation;
    const SimulationParameters at = withLimit(design, goal.side, d);
    LimitStep& step = evaluation.step;
    step.low = 0.0;
    step.high = Infinite;
    if (goal.target == LimitTarget::InControlArl) {
        const HeldChain chain(at, at.thetaBefore, runLengthSettingsOf(settings, tolerance), goal.side);
        return evaluateOn(chain, design, goal, d);
    } else {
        const FalseAlarm figure = falseAlarmProbability(
            at, {tolerance, settings.falseAlarmBytes}, [&](PairChain& chain, const std::vector<char>& stepped) {
                stepOf(
                    chain, goal.side, d,
                    [&stepped](std::int32_t s) { return stepped[static_cast<std::size_t>(s)] != 0; }, step,
                    evaluation.reachable);
            });
        evaluation.pairs = figure.pairs;
        evaluation.chainFull = figure.heldShort;
        step.figure = figure.pfa;
        if (evaluation.reachable.empty()) evaluation.reachable.push_back(0.0);
        const std::int32_t observations = std::min(at.tau, MaxRunLength + 1) - 1;
        const SuccessDistribution distribution = binomialDistribution(at.trials, successThreshold(at.thetaBefore));
        const Extremes extremes = extremesOf(distribution);
        const double count = std::max(observations, 0);
        narrowByReach(step, goal.side, d, upperReach(at, extremes.largest, count, BeforeTauSlack),
                      lowerReach(at, extremes.smallest, count, BeforeTauSlack));
    }
    judge(step, goal);
    return evaluation;
}

struct Probe {
    double d = 0.0;
    LimitEvaluation evaluation;
    std::shared_ptr<const HeldChain> chain;  // of an ARL0 probe on a chain of its own
};

class Search {
public:
    Search(const SimulationParameters& design, const LimitGoal& goal, const LimitSettings& settings)
        : design(design), goal(goal), settings(settings), workers(settings.threads) {}

    // The probes at these distances, side by side: on the chain given, else each on its own.
    std::vector<Probe> probe(const std::vector<double>& distances, double tolerance,
                             const std::shared_ptr<const HeldChain>& on = nullptr) {
        std::vector<Probe> probes(distances.size());
        const RunLengthSettings chainSettings = runLengthSettingsOf(settings, tolerance);
        workers.run(distances.size(), [&](std::size_t i) {
            Probe& p = probes[i];
            p.d = distances[i];
            if (on) {
                p.evaluation = evaluateOn(*on, design, goal, p.d);
            } else if (goal.target == LimitTarget::InControlArl && std::isfinite(p.d)) {
                p.chain = std::make_shared<const HeldChain>(withLimit(design, goal.side, p.d), design.thetaBefore,
                                                            chainSettings, goal.side);
                p.evaluation = evaluateOn(*p.chain, design, goal, p.d);
            } else {
                p.evaluation = evaluateLimit(design, goal, p.d, settings, tolerance);
            }
        });
        evaluations += static_cast<std::int32_t>(distances.size());
        ++rounds;
        return probes;
    }

    Probe probe(double d, double tolerance, const std::shared_ptr<const HeldChain>& on = nullptr) {
        return std::move(probe(std::vector<double>{d}, tolerance, on).front());
    }

    // The adjacent steps at this tolerance, from the bracket of a coarser search when there is
    // one. The probes of the gallop make chains of their own; the first that meets the target
    // keeps its chain, and every probe below it is solved on that chain (which holds the pairs
    // of every smaller limit), so that the figures do not depend on the probes that led there.
    std::optional<LimitOutcome> phase(double tolerance, const std::optional<std::pair<double, double>>& hint) {
        met.reset();
        reference.reset();
        certainFail = 0.0;
        certainMeet = Infinite;
        Probe zero = probe(0.0, tolerance);
        hasFail = !zero.evaluation.step.meets;
        if (!hasFail) {
            met = std::move(zero);
            return std::nullopt;
        }
        fail = std::move(zero);
        double gap = std::max(1.0, fail.evaluation.step.high);
        // No probe goes as far as an ARL0 too large to solve: it neither meets nor misses.
        double cap = Infinite;
        const auto takeSolved = [&](Probe p) {
            if (p.evaluation.status == RunLengthStatus::Unresolved) {
                cap = std::min(cap, p.d);
            } else {
                take(std::move(p));
            }
        };
        if (hint) {
            takeSolved(probe(hint->second, tolerance));
            if (hint->first > 0.0) takeSolved(probe(hint->first, tolerance, met ? reference : nullptr));
            gap = std::max(hint->second - hint->first, std::max(hint->second, 1.0) * 0x1p-20);
        }
        // Gallop up from the highest step that misses: the figure changes about exponentially
        // with the limit, so from the second probe on the next aims a quarter beyond where the
        // logarithms of the last two figures say the target lies, between half the last step and
        // twice it more. An ARL0 too large to solve halves the way, in logarithms while it is
        // more than four times as far.
        std::optional<std::pair<double, double>> before;  // the probe that missed before `fail`: d, log figure
        for (int tries = 0; !met; ++tries) {
            const double from = fail.evaluation.step.high;
            double d = std::max(from, fail.d + gap);
            const double logFigure = std::log(fail.evaluation.step.figure.value);
            if (before && fail.d > before->first) {
                const double last = fail.d - before->first;
                const double slope = (logFigure - before->second) / last;
                const double ahead = (std::log(goal.value) - logFigure) / slope;
                const double aimed = std::isfinite(ahead) && ahead > 0 ? 1.25 * ahead : 2 * last;
                d = std::max(from, fail.d + std::clamp(aimed, last / 2, 2 * last));
            }
            if (d >= cap) d = from > 0.0 && cap > 4 * from ? std::sqrt(from * cap) : from + (cap - from) / 2;
            if (tries > 200 || !std::isfinite(d) || d >= std::numeric_limits<double>::max()) {
                return LimitOutcome::BeyondEveryLimit;
            }
            Probe p = probe(d, tolerance);
            if (p.evaluation.status == RunLengthStatus::Unresolved) {
                if (d <= from || cap - from <= from * 0x1p-40) return LimitOutcome::Unresolved;
                cap = d;
                continue;
            }
            if (!p.evaluation.step.meets && p.evaluation.chainFull) return LimitOutcome::ChainTooLarge;
            const std::pair<double, double> missed{fail.d, logFigure};
            if (take(std::move(p)) && !met) before = missed;
            gap *= 2;
        }
        // Among the distances where a step may begin, between the highest step that misses and
        // the lowest that meets, as many at a time as there are threads; last, the step just
        // below the one chosen, on the same chain.
        const auto threads = static_cast<std::size_t>(std::max(1, settings.threads));
        for (;;) {
            while (fail.evaluation.step.high < met->evaluation.step.low) {
                std::vector<double> candidates{fail.evaluation.step.high};
                for (const double v : met->evaluation.reachable) {
                    if (v > fail.evaluation.step.high && v < met->evaluation.step.low) candidates.push_back(v);
                }
                std::vector<double> distances;
                if (candidates.size() <= threads) {
                    distances = candidates;
                } else {
                    for (std::size_t i = 0; i < threads; ++i) {
                        distances.push_back(candidates[(i + 1) * candidates.size() / (threads + 1)]);
                    }
                    distances.erase(std::unique(distances.begin(), distances.end()), distances.end());
                }
                bool moved = false;
                for (Probe& p : probe(distances, tolerance, reference)) {
                    if (p.evaluation.status == RunLengthStatus::Unresolved) return LimitOutcome::Unresolved;
                    moved |= take(std::move(p));
                }
                if (!moved) break;  // chains that disagree on their steps: the closest pair found
            }
            const double low = met->evaluation.step.low;
            if (low <= 0.0 || !reference || (fail.chain == nullptr && fail.evaluation.step.high == low)) break;
            Probe below = probe(std::nextafter(low, 0.0), tolerance, reference);
            if (below.evaluation.step.meets) {
                take(std::move(below));
                continue;
            }
            fail = std::move(below);
            break;
        }
        return std::nullopt;
    }

    LimitSolution solution(LimitOutcome outcome) const {
        LimitSolution result;
        result.outcome = outcome;
        result.evaluations = evaluations;
        result.rounds = rounds;
        if (outcome != LimitOutcome::Found || !met) return result;
        result.chosen = met->evaluation.step;
        result.distance = result.chosen.low;
        result.design = withLimit(design, goal.side, result.distance);
        result.hasLowerStep = hasFail;
        if (result.hasLowerStep) result.lowerStep = fail.evaluation.step;
        return result;
    }

    // The distances between which the answer lies: the adjacent steps found, or, where the
    // intervals of the probes there lay wholly on one side of the target, the closest such
    // probes; none when d = 0 met it already. A finer chain checks both ends again.
    std::optional<std::pair<double, double>> bracket() const {
        if (!hasFail || !met) return std::nullopt;
        const bool sure = fail.evaluation.step.certain && met->evaluation.step.certain;
        if (sure || !std::isfinite(certainMeet)) return std::make_pair(fail.d, met->d);
        return std::make_pair(certainFail, certainMeet);
    }

private:
    // Keeps p as the highest step that misses or the lowest that meets; whether it moved either.
    bool take(Probe p) {
        const LimitStep& step = p.evaluation.step;
        if (step.certain && step.meets) certainMeet = std::min(certainMeet, p.d);
        if (step.certain && !step.meets) certainFail = std::max(certainFail, p.d);
        // The chain of the first probe of its own that meets the target holds every smaller limit.
        if (step.meets && p.chain && !reference) reference = p.chain;
        if (step.meets) {
            if (!met || step.low < met->evaluation.step.low) {
                met = std::move(p);
                return true;
            }
        } else if (step.high > fail.evaluation.step.high) {
            fail = std::move(p);
            return true;
        }
        return false;
    }

    const SimulationParameters design;
    const LimitGoal goal;
    const LimitSettings settings;
    WorkerPool workers;
    Probe fail;  // the highest step that misses, when hasFail
    bool hasFail = false;
    std::optional<Probe> met;
    std::shared_ptr<const HeldChain> reference;  // the probes below the first that met are solved on its chain
    double certainFail = 0.0;
    double certainMeet = Infinite;
    std::int32_t evaluations = 0;
    std::int32_t rounds = 0;
};

}  // namespace

LimitSolution solveLimit(const SimulationParameters& design, const LimitGoal& goal, const LimitSettings& settings) {
    LimitSolution invalid;
    if (std::isnan(goal.value)) {
        invalid.outcome = LimitOutcome::InvalidTarget;
        return invalid;
    }
    if (goal.target == LimitTarget::FalseAlarmProbability && !(goal.value > 0.0)) {
        invalid.outcome = LimitOutcome::PfaTargetNotPositive;
        return invalid;
    }
    Search search(design, goal, settings);
    // The best any limit comes to: the searched side(s) taken out. An ARL0 too large to solve
    // for, of which only a lower bound is known, may still meet the target: the search tells.
    const Probe best = search.probe(Infinite, settings.tolerance);
    if (!best.evaluation.step.meets && best.evaluation.status == RunLengthStatus::Computed) {
        LimitSolution result = search.solution(LimitOutcome::BeyondEveryLimit);
        result.limitFigure = best.evaluation.step.figure;
        return result;
    }
    std::optional<std::pair<double, double>> hint;
    if (settings.coarseTolerance > settings.tolerance) {
        const std::optional<LimitOutcome> coarse = search.phase(settings.coarseTolerance, std::nullopt);
        if (!coarse) hint = search.bracket();
    }
    const std::optional<LimitOutcome> outcome = search.phase(settings.tolerance, hint);
    return search.solution(outcome.value_or(LimitOutcome::Found));
}

}  // namespace pagebin::exact
