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

// The engine that simulates one run: simulateRun (sim/fast_engine.h), or simulateRunReference
// (sim/reference_engine.h) in the reference program.
using RunEngine = std::int32_t (*)(const SimulationParameters& parameters);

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

}  // namespace pagebin
