#include "sim/fast_engine.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <vector>

#include "errors/fatal.h"
#include "errors/interrupt.h"
#include "random/uniform.h"
#include "sim/batch_count_avx2.h"
#include "sim/cusum_step.h"
#include "sim/generator_jump.h"
#include "sim/success_count.h"
#include "sim/success_tables.h"
#include "sim/sum_states.h"

namespace pagebin {

namespace {

struct ThetaCounting {
    std::uint32_t threshold = 0;
    const SuccessTable* table = nullptr;  // once the study counts by tables
};

struct PreparedStudy {
    bool ready = false;
    SimulationParameters parameters;
    EngineSettings settings;
    LaneCounter laneCounter = countSuccessesPortable;
    SuccessTableFiller tableFiller = fillSuccessTablesPortable;
    BitCounting tableBitCounting = BitCounting::Baseline;
    std::int64_t trials = 0;  // per observation; 0 when the entered number is below 1
    GeneratorJump observationJump;
    bool usesBefore = false;
    bool usesAfter = false;
    ThetaCounting before;
    ThetaCounting after;
    SumPlan sums;
    // One trial an observation: four observations at a time through the numbered values of the
    // sums, with the generator jumps of 1 .. 4 draws and the threshold of each observation of a
    // run, from the first.
    bool byBlocks = false;
    GeneratorJump blockJumps[BlockObservations];
    std::vector<std::uint32_t> observationThresholds;
    SumStates upperStates;
    SumStates lowerStates;
    // By the outcome of a run's first observation, failure or success: whether a sum alarms at
    // it, as soon as a run's first block has shown it.
    bool alarmsAtFirst[2] = {false, false};
    // Integer sums and observations of up to LaneCount trials: what an observation adds to each
    // sum, by its successes.
    std::int64_t upperSteps[LaneCount + 1] = {};
    std::int64_t lowerSteps[LaneCount + 1] = {};
    BatchJumps batchJumps;  // observations of FewTrials + 1 .. LaneCount trials
    bool tablesMayPay = false;
    bool byTables = false;
    std::int64_t drawsByLanes = 0;
    // Where the last run by tables left the generator: its state and that state's cycle
    // position. The next run starts there unless the state was changed in between.
    std::uint32_t keptState = 0;
    std::uint32_t keptPosition = 0;
};

PreparedStudy study;

// Observations of up to this many trials are counted draw by draw, each from its own jump.
constexpr std::int64_t FewTrials = 16;

// Observations of fewer trials never use the tables: their lanes cost about what a count by
// the tables costs, however many draws a study makes.
constexpr std::int64_t TableMinimumTrials = 64;

// The table lines of the observation this many ahead are fetched while the current one is
// counted: far enough for a fetch from memory to finish in time.
constexpr std::uint64_t PrefetchObservations = 4;

// Four whole cycles: counting them by lanes costs about as much as building the tables.
constexpr std::int64_t TablesRepaidDraws = std::int64_t{4} * RandomPeriod;

bool sameStudy(const SimulationParameters& a, const SimulationParameters& b) {
    const auto bits = [](double value) { return std::bit_cast<std::uint64_t>(value); };
    return a.trials == b.trials && a.tau == b.tau && bits(a.thetaBefore) == bits(b.thetaBefore) &&
           bits(a.thetaAfter) == bits(b.thetaAfter) && bits(a.kPlus) == bits(b.kPlus) &&
           bits(a.hPlus) == bits(b.hPlus) && bits(a.kMinus) == bits(b.kMinus) && bits(a.hMinus) == bits(b.hMinus);
}

// 0 and 2^24 decide every trial alike: nothing to count.
bool needsCounting(std::uint32_t threshold) { return threshold != 0 && threshold != RandomPeriod; }

void switchToTables() {
    const auto wanted = [](const ThetaCounting& theta, bool used) {
        return used && needsCounting(theta.threshold) ? theta.threshold : 0;
    };
    const SuccessTablePair tables = provideSuccessTables(wanted(study.before, study.usesBefore),
                                                         wanted(study.after, study.usesAfter), study.tableFiller);
    study.before.table = tables.first;
    study.after.table = tables.second;
    study.byTables = true;
}

// The successes of one observation whose draws follow `state`, counted by lanes.
inline std::int64_t successesByLanes(const ThetaCounting& theta, std::uint32_t state) {
    if (theta.threshold == 0) return 0;
    if (theta.threshold == RandomPeriod) return study.trials;
    study.drawsByLanes += study.trials;
    return countSuccessesByLanes(study.laneCounter, state, study.trials, theta.threshold);
}

// Both sums start at 0: a double, a double in a vector register (sim/integer_sums.h), or an
// integer number of units.
template <SumArithmetic Arithmetic>
auto startingSum() {
    if constexpr (Arithmetic == SumArithmetic::LongDouble) {
        return 0.0;
    } else if constexpr (Arithmetic == SumArithmetic::Doubles) {
        return _mm_setzero_pd();
    } else {
        return std::int64_t{0};
    }
}

template <SumArithmetic Arithmetic>
using SumValue = decltype(startingSum<Arithmetic>());

// The two sums of a run.
template <SumArithmetic Arithmetic>
struct RunSums {
    SumValue<Arithmetic> plus = startingSum<Arithmetic>();
    SumValue<Arithmetic> minus = startingSum<Arithmetic>();
};

enum class Side { Upper, Lower };

// Whether the sums are whole numbers of units (sim/integer_sums.h).
constexpr bool onIntegers(SumArithmetic arithmetic) {
    return arithmetic == SumArithmetic::Exact || arithmetic == SumArithmetic::RoundedOnce;
}

// One sum after one observation, on integers or doubles.
template <SumArithmetic Arithmetic, Side Sum>
inline SumValue<Arithmetic> nextSum(const SumPlan& plan, SumValue<Arithmetic> value, std::int64_t successes) {
    if constexpr (Arithmetic == SumArithmetic::Doubles) {
        const DoubleSum& sum = Sum == Side::Upper ? plan.upperDouble : plan.lowerDouble;
        const __m128d term = countTerm(sum, static_cast<double>(successes));
        if constexpr (Sum == Side::Upper)
            return nextUpperDoubleSum(sum, value, term);
        else
            return nextLowerDoubleSum(sum, value, term);
    } else if constexpr (Sum == Side::Upper) {
        return nextUpperSum<Arithmetic>(plan.upper, value, successes);
    } else {
        return nextLowerSum<Arithmetic>(plan.lower, value, successes);
    }
}

// Whether one sum, on integers or doubles, has crossed its limit.
template <SumArithmetic Arithmetic, Side Sum>
inline bool alarms(const SimulationParameters& p, const SumPlan& plan, SumValue<Arithmetic> value) {
    if constexpr (Arithmetic == SumArithmetic::Doubles) {
        if constexpr (Sum == Side::Upper)
            return _mm_cvtsd_f64(value) > p.hPlus;
        else
            return _mm_cvtsd_f64(value) < p.hMinus;
    } else if constexpr (Sum == Side::Upper) {
        return value > plan.upper.limit;
    } else {
        return value < plan.lower.limit;
    }
}

// Whether either sum has crossed its limit.
template <SumArithmetic Arithmetic>
inline bool alarmed(const RunSums<Arithmetic>& sums, const SimulationParameters& p, const SumPlan& plan) {
    if constexpr (Arithmetic == SumArithmetic::LongDouble) {
        return sums.plus > p.hPlus || sums.minus < p.hMinus;
    } else {
        return alarms<Arithmetic, Side::Upper>(p, plan, sums.plus) ||
               alarms<Arithmetic, Side::Lower>(p, plan, sums.minus);
    }
}

// Whether observation `stopTime` ends the run, once the sums hold it.
template <SumArithmetic Arithmetic>
inline bool stopsRun(const RunSums<Arithmetic>& sums, const SimulationParameters& p, const SumPlan& plan,
                     std::int32_t stopTime) {
    return alarmed(sums, p, plan) || stopTime == MaxRunLength;
}

// Adds the successes of an observation to both sums.
template <SumArithmetic Arithmetic>
inline void addSuccesses(RunSums<Arithmetic>& sums, const SimulationParameters& p, const SumPlan& plan,
                         std::int64_t successes) {
    if constexpr (Arithmetic == SumArithmetic::LongDouble) {
        const auto count = static_cast<double>(successes);
        sums.plus = cusumStep(count, p.kPlus, sums.plus, true);
        if (sums.plus < 0.0) sums.plus = 0.0;
        sums.minus = cusumStep(count, p.kMinus, sums.minus, false);
        if (sums.minus > 0.0) sums.minus = 0.0;
    } else {
        sums.plus = nextSum<Arithmetic, Side::Upper>(plan, sums.plus, successes);
        sums.minus = nextSum<Arithmetic, Side::Lower>(plan, sums.minus, successes);
    }
}

// A run between two of its observations: the number of the next one, the sums and the state.
template <SumArithmetic Arithmetic>
struct RunSoFar {
    std::int32_t nextObservation = 1;
    RunSums<Arithmetic> sums;
    std::uint32_t state = 0;
};

// The rest of a run, counted by the tables: the observations up to tau by the table of theta
// before, the others by that of theta after. The draws of each observation start where those of
// the last one ended, so each count reads the table once, at its end; positions are not taken
// back into the cycle within the run (5000 observations of 2^31 trials stay below 2^44). The
// run leaves its state and position for the next one.
template <SumArithmetic Arithmetic, BitCounting Counting>
[[gnu::always_inline]] inline std::int32_t countRestByTables(RunSoFar<Arithmetic> run) {
    const SimulationParameters p = study.parameters;
    const SumPlan plan = study.sums;
    const GeneratorJump observationJump = study.observationJump;
    const auto trials = static_cast<std::uint64_t>(study.trials);
    RunSums<Arithmetic> sums = run.sums;
    std::uint32_t state = run.state;
    std::uint64_t start = std::uint64_t{state == study.keptState ? study.keptPosition : cyclePosition(state)} + 1;
    for (std::int32_t stopTime = run.nextObservation;; ++stopTime) {
        const bool beforeChange = stopTime <= p.tau;
        const ThetaCounting& theta = beforeChange ? study.before : study.after;
        const std::int32_t lastOfPart = beforeChange ? p.tau : MaxRunLength;
        const SuccessTable* table = theta.table;
        // No table: a threshold of 0 or 2^24, which decides every trial alike.
        const std::int64_t everyTrial = theta.threshold == RandomPeriod ? study.trials : 0;
        std::int64_t belowStart = table != nullptr ? successesBelow<Counting>(*table, start) : 0;
        for (;; ++stopTime) {
            statementCheck();
            const std::uint64_t end = start + trials;
            std::int64_t successes = everyTrial;
            if (table != nullptr) {
                prefetchSuccessesBelow(*table, start + PrefetchObservations * trials);
                const std::int64_t belowEnd = successesBelow<Counting>(*table, end);
                successes = belowEnd - belowStart;
                belowStart = belowEnd;
            }
            start = end;
            state = applyJump(observationJump, state);
            randomState = state;
            addSuccesses(sums, p, plan, successes);
            if (stopsRun(sums, p, plan, stopTime)) {
                study.keptState = state;
                study.keptPosition = static_cast<std::uint32_t>((start - 1) & RandomModulusMask);
                return stopTime;
            }
            if (stopTime == lastOfPart) break;
        }
    }
}

template <SumArithmetic Arithmetic>
[[gnu::noinline]] std::int32_t countRestByTablesBaseline(RunSoFar<Arithmetic> run) {
    return countRestByTables<Arithmetic, BitCounting::Baseline>(run);
}

template <SumArithmetic Arithmetic>
[[gnu::noinline]] __attribute__((target("popcnt"))) std::int32_t countRestByTablesPopcount(RunSoFar<Arithmetic> run) {
    return countRestByTables<Arithmetic, BitCounting::Popcount>(run);
}

template <SumArithmetic Arithmetic>
std::int32_t continueByTables(RunSoFar<Arithmetic> run) {
    return study.tableBitCounting == BitCounting::Popcount ? countRestByTablesPopcount(run)
                                                           : countRestByTablesBaseline(run);
}

// The sums after an observation of `successes`; true when either alarms. With StepsLookedUp
// (observations of up to LaneCount trials), integer sums take their step from the study.
template <SumArithmetic Arithmetic, bool StepsLookedUp>
inline bool alarmsAfter(RunSums<Arithmetic>& sums, const SimulationParameters& p, const SumPlan& plan,
                        std::int64_t successes) {
    if constexpr (onIntegers(Arithmetic) && StepsLookedUp) {
        sums.plus = upperSumAfterStep<Arithmetic>(sums.plus, study.upperSteps[successes]);
        sums.minus = lowerSumAfterStep<Arithmetic>(sums.minus, study.lowerSteps[successes]);
    } else {
        addSuccesses(sums, p, plan, successes);
    }
    return alarmed(sums, p, plan);
}

// How a run counts the successes of an observation: one trial is the state after the observation's
// one draw; a few trials are counted in line, draw by draw; more by lanes, or by tables once the
// study has moved to them, which may happen between two observations of a run. Observations of
// up to LaneCount trials are counted a batch at a time instead (runInBatches).
enum class Counting { OneDraw, FewDraws, Lanes };

template <SumArithmetic Arithmetic, Counting HowCounted>
[[gnu::noinline]] std::int32_t runPreparedStudy(RunSoFar<Arithmetic> run) {
    if (HowCounted == Counting::Lanes && study.byTables) return continueByTables<Arithmetic>(run);
    const SimulationParameters p = study.parameters;
    const SumPlan plan = study.sums;
    const GeneratorJump observationJump = study.observationJump;
    const auto trials = static_cast<std::int32_t>(study.trials);
    const std::uint32_t thresholdBefore = study.before.threshold;
    const std::uint32_t thresholdAfter = study.after.threshold;
    RunSums<Arithmetic> sums = run.sums;
    std::uint32_t state = run.state;
    // With one draw an observation has 0 or 1 successes: the count terms of both, looked up.
    struct {
        __m128d upper[2];
        __m128d lower[2];
    } const oneDrawTerms{{countTerm(plan.upperDouble, 0.0), countTerm(plan.upperDouble, 1.0)},
                         {countTerm(plan.lowerDouble, 0.0), countTerm(plan.lowerDouble, 1.0)}};
    for (std::int32_t stopTime = run.nextObservation;; ++stopTime) {
        statementCheck();
        std::int64_t successes = 0;
        const std::uint32_t next = applyJump(observationJump, state);
        if constexpr (HowCounted == Counting::OneDraw) {
            successes = next < (stopTime <= p.tau ? thresholdBefore : thresholdAfter) ? 1 : 0;
        } else if constexpr (HowCounted == Counting::FewDraws) {
            const std::uint32_t threshold = stopTime <= p.tau ? thresholdBefore : thresholdAfter;
            successes = countSuccessesOfFewDraws(state, trials, threshold);
        } else {
            if (study.tablesMayPay && study.drawsByLanes >= study.settings.tableSwitchDraws) {
                switchToTables();
                return continueByTables<Arithmetic>({stopTime, sums, state});
            }
            successes = successesByLanes(stopTime <= p.tau ? study.before : study.after, state);
        }
        state = next;
        randomState = state;
        if constexpr (Arithmetic == SumArithmetic::Doubles && HowCounted == Counting::OneDraw) {
            sums.plus = nextUpperDoubleSum(plan.upperDouble, sums.plus, oneDrawTerms.upper[successes]);
            sums.minus = nextLowerDoubleSum(plan.lowerDouble, sums.minus, oneDrawTerms.lower[successes]);
            if (stopsRun(sums, p, plan, stopTime)) return stopTime;
        } else {
            if (alarmsAfter<Arithmetic, HowCounted != Counting::Lanes>(sums, p, plan, successes) ||
                stopTime == MaxRunLength)
                return stopTime;
        }
    }
}

// A run of observations of FewTrials + 1 .. LaneCount trials, counted a batch at a time by Count
// (PortableBatchCount or Avx2BatchCount). `state` is the one before the batch's first
// observation: the run's own state is worked out only where it stops.
template <SumArithmetic Arithmetic, typename Count>
[[gnu::always_inline]] inline std::int32_t runInBatches(RunSoFar<Arithmetic> run) {
    const SimulationParameters p = study.parameters;
    const SumPlan plan = study.sums;
    const BatchJumps& jumps = study.batchJumps;
    RunSums<Arithmetic> sums = run.sums;
    std::uint32_t state = run.state;
    int batchSize = 0;
    for (std::int32_t first = run.nextObservation;; first += batchSize) {
        state = applyJump(jumps.observations[batchSize], state);
        // A batch never spans the change, up to tau or all after it, nor the cut-off.
        const bool beforeChange = first <= p.tau;
        const std::int32_t last = beforeChange ? std::min(p.tau, MaxRunLength) : MaxRunLength;
        batchSize = std::min(ObservationBatch, last - first + 1);
        const std::uint32_t threshold = beforeChange ? study.before.threshold : study.after.threshold;
        const Count count{jumps, state, threshold};
        for (int j = 0; j < batchSize; ++j) {
            statementCheck();
            // Only the long double sums can fail, and a failure leaves the state of its observation.
            if constexpr (Arithmetic == SumArithmetic::LongDouble)
                randomState = applyJump(jumps.observations[j + 1], state);
            if (alarmsAfter<Arithmetic, true>(sums, p, plan, count(j))) {
                randomState = applyJump(jumps.observations[j + 1], state);
                return first + j;
            }
        }
        if (first + batchSize - 1 == MaxRunLength) {
            randomState = applyJump(jumps.observations[batchSize], state);
            return MaxRunLength;
        }
    }
}

template <SumArithmetic Arithmetic>
[[gnu::noinline]] std::int32_t runInBatchesPortable(RunSoFar<Arithmetic> run) {
    return runInBatches<Arithmetic, PortableBatchCount>(run);
}

// The whole run compiled for AVX2, so that each observation's count is in line; in Vectors of
// eight lanes.
template <SumArithmetic Arithmetic, int Vectors>
[[gnu::noinline]] __attribute__((target("avx2,popcnt"))) std::int32_t runInBatchesAvx2(RunSoFar<Arithmetic> run) {
    return runInBatches<Arithmetic, Avx2BatchCount<Vectors>>(run);
}

// The bits that SumStates keeps of a value, and the value of such bits.
template <SumArithmetic Arithmetic>
std::uint64_t bitsOf(SumValue<Arithmetic> value) {
    if constexpr (Arithmetic == SumArithmetic::Doubles)
        return std::bit_cast<std::uint64_t>(_mm_cvtsd_f64(value));
    else
        return static_cast<std::uint64_t>(value);
}

template <SumArithmetic Arithmetic>
SumValue<Arithmetic> valueOfBits(std::uint64_t bits) {
    if constexpr (Arithmetic == SumArithmetic::Doubles)
        return _mm_set_sd(std::bit_cast<double>(bits));
    else
        return static_cast<std::int64_t>(bits);
}

// The move of one sum from the value whose moves start at `moves`, found by the update itself.
template <SumArithmetic Arithmetic, Side Sum>
[[gnu::noinline]] std::uint32_t findSumMove(SumStates& states, std::uint32_t moves, std::uint32_t outcomes) {
    return findMove(
        states, moves, outcomes, study.settings.blockSumValues,
        [](std::uint64_t bits, std::int64_t successes) {
            return bitsOf<Arithmetic>(nextSum<Arithmetic, Sum>(study.sums, valueOfBits<Arithmetic>(bits), successes));
        },
        [](std::uint64_t bits) {
            return alarms<Arithmetic, Sum>(study.parameters, study.sums, valueOfBits<Arithmetic>(bits));
        });
}

// The outcomes of observations first .. first + 3 of a run whose draws follow `state`.
inline std::uint32_t blockOutcomes(const GeneratorJump* jumps, const std::uint32_t* thresholds, std::uint32_t state,
                                   std::int32_t first) {
    std::uint32_t outcomes = 0;
    for (int j = 0; j < BlockObservations; ++j) {
        const bool success = applyJump(jumps[j], state) < thresholds[first - 1 + j];
        outcomes = outcomes * 2 + (success ? 1 : 0);
    }
    return outcomes;
}

// The observation of a block at which the first of the two sums alarms, 0 .. 3, by their
// moves: the alarm bits less one, which are 7 for a move without an alarm, 6 for UnknownMove and
// 5 for BeyondMove.
inline std::uint32_t blockStop(std::uint32_t upper, std::uint32_t lower) {
    return std::min((upper - 1) & MoveAlarmMask, (lower - 1) & MoveAlarmMask);
}

// A run of one trial an observation, four observations at a time (sim/sum_states.h): the draws
// of a block are jumps from its starting state, its outcomes the moves of both sums, and the run
// stops at the first observation at which either alarms, or at the last of the block that ends
// at MaxRunLength. Where a sum's next value would be one more than the settings allow, the run
// goes on observation by observation from the start of the block; the study's later runs take
// the blocks again, as far as they lead to numbered values.
template <SumArithmetic Arithmetic>
[[gnu::noinline]] std::int32_t runByBlocks() {
    static_assert(MaxRunLength % BlockObservations == 0);
    const GeneratorJump* const jumps = study.blockJumps;
    const std::uint32_t* const thresholds = study.observationThresholds.data();
    std::uint32_t state = randomState;
    std::uint32_t upperMoves = 0;
    std::uint32_t lowerMoves = 0;
    for (std::int32_t first = 1;; first += BlockObservations) {
        statementCheck();
        const std::uint32_t outcomes = blockOutcomes(jumps, thresholds, state, first);
        std::uint32_t upper = study.upperStates.moves[upperMoves + outcomes];
        if (upper == UnknownMove) [[unlikely]]
            upper = findSumMove<Arithmetic, Side::Upper>(study.upperStates, upperMoves, outcomes);
        std::uint32_t lower = study.lowerStates.moves[lowerMoves + outcomes];
        if (lower == UnknownMove) [[unlikely]]
            lower = findSumMove<Arithmetic, Side::Lower>(study.lowerStates, lowerMoves, outcomes);
        if (upper == BeyondMove || lower == BeyondMove) [[unlikely]] {
            const RunSums<Arithmetic> sums{valueOfBits<Arithmetic>(valueAt(study.upperStates, upperMoves)),
                                           valueOfBits<Arithmetic>(valueAt(study.lowerStates, lowerMoves))};
            return runPreparedStudy<Arithmetic, Counting::OneDraw>({first, sums, state});
        }
        const std::uint32_t stop = blockStop(upper, lower);
        if (stop < BlockObservations) {
            if (first == 1 && stop == 0) study.alarmsAtFirst[outcomes >> (BlockObservations - 1)] = true;
            randomState = applyJump(jumps[stop], state);
            return first + static_cast<std::int32_t>(stop);
        }
        state = applyJump(jumps[BlockObservations - 1], state);
        randomState = state;
        if (first + BlockObservations - 1 == MaxRunLength) return MaxRunLength;
        upperMoves = nextMoves(upper);
        lowerMoves = nextMoves(lower);
    }
}

template <SumArithmetic Arithmetic>
std::int32_t runPreparedStudy() {
    if constexpr (Arithmetic != SumArithmetic::LongDouble) {
        if (study.byBlocks) return runByBlocks<Arithmetic>();
    }
    const RunSoFar<Arithmetic> start{1, {}, randomState};
    if (study.trials == 1) return runPreparedStudy<Arithmetic, Counting::OneDraw>(start);
    if (study.trials <= FewTrials) return runPreparedStudy<Arithmetic, Counting::FewDraws>(start);
    if (study.trials <= LaneCount) {
        if (study.settings.laneCode == LaneCode::Portable) return runInBatchesPortable<Arithmetic>(start);
        constexpr std::int64_t ThreeVectors = 24;
        return study.trials <= ThreeVectors ? runInBatchesAvx2<Arithmetic, 3>(start)
                                            : runInBatchesAvx2<Arithmetic, 4>(start);
    }
    return runPreparedStudy<Arithmetic, Counting::Lanes>(start);
}

}  // namespace

EngineSettings defaultEngineSettings(const SimulationParameters& p) {
    const std::int64_t trials = std::max(p.trials, 0);
    // Up to 2^31 runs of 2^31 trials and 5000 observations: beyond the 64-bit range.
    const long double promisedDraws = static_cast<long double>(std::max(p.runs, 0)) * static_cast<long double>(trials) *
                                      std::clamp(p.tau, 1, MaxRunLength);
    const std::int64_t switchDraws = promisedDraws >= TablesRepaidDraws ? 0 : TablesRepaidDraws;
    return {avx2Supported() ? LaneCode::Avx2 : LaneCode::Portable, switchDraws};
}

void prepareStudy(const SimulationParameters& p, const EngineSettings& settings) {
    study = PreparedStudy{};
    study.ready = true;
    study.parameters = p;
    study.settings = settings;
    if (settings.laneCode == LaneCode::Avx2) {
        study.laneCounter = countSuccessesAvx2;
        study.tableFiller = fillSuccessTablesAvx2;
        study.tableBitCounting = BitCounting::Popcount;
    }
    study.trials = std::max(p.trials, 0);
    study.observationJump = jumpOf(static_cast<std::uint64_t>(study.trials));
    study.usesBefore = p.tau >= 1;
    study.usesAfter = p.tau < MaxRunLength;
    study.before.threshold = successThreshold(p.thetaBefore);
    study.after.threshold = successThreshold(p.thetaAfter);
    study.sums = planSums(p);
    if (study.trials > FewTrials && study.trials <= LaneCount)
        study.batchJumps = batchJumpsOf(static_cast<std::int32_t>(study.trials));
    if (onIntegers(study.sums.arithmetic) && study.trials <= LaneCount) {
        for (std::int64_t successes = 0; successes <= study.trials; ++successes) {
            study.upperSteps[successes] = sumStep(study.sums.upper, successes);
            study.lowerSteps[successes] = sumStep(study.sums.lower, successes);
        }
    }
    study.byBlocks =
        study.trials == 1 && study.sums.arithmetic != SumArithmetic::LongDouble && settings.blockSumValues > 0;
    if (study.byBlocks) {
        for (int j = 0; j < BlockObservations; ++j) study.blockJumps[j] = jumpOf(static_cast<std::uint64_t>(j) + 1);
        for (std::int32_t t = 1; t <= MaxRunLength; ++t)
            study.observationThresholds.push_back(t <= p.tau ? study.before.threshold : study.after.threshold);
    }
    study.tablesMayPay =
        study.trials >= TableMinimumTrials && ((study.usesBefore && needsCounting(study.before.threshold)) ||
                                               (study.usesAfter && needsCounting(study.after.threshold)));
}

bool countingByTables() { return study.byTables; }

SumArithmetic preparedSumArithmetic() { return study.sums.arithmetic; }

void prepareStudyWithDefaults(const SimulationParameters& p) { prepareStudy(p, defaultEngineSettings(p)); }

std::int32_t simulatePreparedRun(const SimulationParameters& p) {
    if (study.byBlocks) {
        // A run that stops at its first observation, known by its first draw alone. This branch
        // leaves the next run's draws waiting for this run's first draw only.
        const std::uint32_t firstDraw = applyJump(study.blockJumps[0], randomState);
        if (study.alarmsAtFirst[firstDraw < study.observationThresholds[0] ? 1 : 0]) {
            randomState = firstDraw;
            return 1;
        }
    } else if (p.trials == std::numeric_limits<std::int32_t>::max()) {
        // The trial counter cannot step past the last trial of the first observation.
        statementCheck();
        randomState = applyJump(study.observationJump, randomState);
        raiseFatal(ErrorNumber::Overflow, FaultSite::TrialCounter);
    }
    switch (study.sums.arithmetic) {
        case SumArithmetic::Exact: return runPreparedStudy<SumArithmetic::Exact>();
        case SumArithmetic::Doubles: return runPreparedStudy<SumArithmetic::Doubles>();
        case SumArithmetic::RoundedOnce: return runPreparedStudy<SumArithmetic::RoundedOnce>();
        case SumArithmetic::LongDouble: break;
    }
    return runPreparedStudy<SumArithmetic::LongDouble>();
}

namespace {

// Out of line, so that the run of a prepared study keeps nothing aside for it.
[[gnu::noinline]] std::int32_t prepareAndRun(const SimulationParameters& p) {
    prepareStudyWithDefaults(p);
    return simulatePreparedRun(p);
}

}  // namespace

std::int32_t simulateRun(const SimulationParameters& p) {
    if (!study.ready || !sameStudy(study.parameters, p)) [[unlikely]]
        return prepareAndRun(p);
    return simulatePreparedRun(p);
}

}  // namespace pagebin
