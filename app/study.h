// The program's main flow: seeding, the dialogue, the runs with their stopping times on the
// console and in the results file, and the PFA / CED report.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/run_cycle.h"
#include "sim/simulation_parameters.h"

namespace pagebin {

// The engine that simulates the runs of a study: `prepare` once before the first run, then `run`
// for each run, both with the study's parameters. The fast engine (sim/fast_engine.h), or in the
// reference program simulateRunReference (sim/reference_engine.h), with nothing to prepare.
struct RunEngine {
    void (*prepare)(const SimulationParameters& parameters);
    std::int32_t (*run)(const SimulationParameters& parameters);
};

void runStudy(RunEngine engine);

// The dialogue's questions as they are printed, leading blanks and all, in the order asked.
// Limits is followed by the line that names the results file before its answer is read.
inline constexpr std::string_view RunsQuestion = " How many runs?";
inline constexpr std::string_view ThetaBeforeQuestion = " Insert the value of the teta  before the change";
inline constexpr std::string_view ThetaAfterQuestion = "Insert the teta after the change";
inline constexpr std::string_view TrialsQuestion = " Insert the number of trials, n";
inline constexpr std::string_view LimitsQuestion = " insert the values of the control parameters K+,h+,K-,h-";
inline constexpr std::string_view TauQuestion = " Insert the time of change point, tau";
inline constexpr std::array<std::string_view, 6> Questions{RunsQuestion,   ThetaBeforeQuestion, ThetaAfterQuestion,
                                                           TrialsQuestion, LimitsQuestion,      TauQuestion};
// The cycle of runs of the study that runs or ran, once one of its runs has started at the
// generator state where an earlier run had started; nothing until then.
std::optional<RunCycle> studyRunCycle();

// PFA = falseAlarms / runs and CED = delaySum / (runs - falseAlarms), each evaluated with a
// 64-bit significand and rounded to double; 0 / 0 is the fatal "Overflow".
struct StudyEstimates {
    double pfa;
    double ced;
};
StudyEstimates estimate(std::int32_t runs, std::int32_t falseAlarms, double delaySum);

// The sum of the delays, each added as (long double)(delay) + sum rounded to double. While the
// sum stays below 2^53 every such addition is exact, so the sum is kept as an integer until
// then; one run's addition is then one integer addition instead of a trip through memory for
// the 64-bit-significand unit.
class DelaySum {
public:
    void add(std::int64_t delay) {
        if (inDouble_ || whole_ + delay >= ExactBelow) [[unlikely]] {
            addRounded(delay);
            return;
        }
        whole_ += delay;
    }
    double value() const { return inDouble_ ? rounded_ : static_cast<double>(whole_); }

private:
    static constexpr std::int64_t ExactBelow = std::int64_t{1} << 53;
    void addRounded(std::int64_t delay);
    bool inDouble_ = false;
    std::int64_t whole_ = 0;
    double rounded_ = 0.0;
};

}  // namespace pagebin
