// The fast engine: simulateRun. Once per study it works out the success threshold of each
// probability, the generator jump of one observation, the arithmetic of the sums and the lane
// code for this processor. Per observation it then counts the successes: for up to 32 trials
// eight observations at a time in the lanes of jumped generators, for more by those lanes or,
// once the study has drawn or promises to draw enough to pay for building them, by the prefix
// tables of the cycle, carrying the table count from one observation to the next and the cycle
// position from one run to the next; and it updates the sums in integers wherever that is exact,
// or in plain doubles where they round as the 64-bit-significand update does
// (sim/integer_sums.h). With one trial an observation it steps four observations at a time, the
// outcomes of their four draws taking each sum from one numbered value to the next
// (sim/sum_states.h). The break request is taken once per observation (once per four with one
// trial) and after every 2^20 draws within one.
#pragma once

#include <cstdint>

#include "sim/integer_sums.h"
#include "sim/simulation_parameters.h"

namespace pagebin {

// One run, 1 .. MaxRunLength: the same stopping time, the same generator state afterwards and
// the same fatal conditions as simulateRunReference (sim/reference_engine.h). A call with other
// parameters than the last (the run count aside) prepares the engine for them first, with the
// default settings.
std::int32_t simulateRun(const SimulationParameters& parameters);

// Avx2: the AVX2 lane code, and the tables' counts by the POPCNT instruction.
enum class LaneCode { Portable, Avx2 };

struct EngineSettings {
    LaneCode laneCode = LaneCode::Portable;
    // Draws that a study counts by lanes before it moves to the tables; studies of fewer than 64
    // trials per observation never do, as their lanes cost too little for the tables to pay.
    std::int64_t tableSwitchDraws = 0;
    // Values of each sum that a study of one trial an observation numbers, at most, to step its
    // runs four observations at a time; a run that reaches a further value goes on observation by
    // observation from there, and with 0 every run does.
    std::uint32_t blockSumValues = std::uint32_t{1} << 12;
};

// AVX2 where the processor has it (and POPCNT). The tables at once when the study's figures
// promise four whole cycles of draws or more, counting every run as lasting until the change
// (tau observations, at least one), as counting those by lanes would cost about as much as
// building the tables; otherwise after four cycles of draws by lanes.
EngineSettings defaultEngineSettings(const SimulationParameters& parameters);

// Prepares the engine for the runs of one study; simulateRun does it by itself with the default
// settings when it is given other parameters than the prepared ones.
void prepareStudy(const SimulationParameters& parameters, const EngineSettings& settings);
void prepareStudyWithDefaults(const SimulationParameters& parameters);

// simulateRun without its look at the parameters, for a study loop that prepares the engine
// before its first run: a run of the study last prepared, whose parameters these must be.
std::int32_t simulatePreparedRun(const SimulationParameters& parameters);

// Whether the prepared study has moved to the tables.
bool countingByTables();

SumArithmetic preparedSumArithmetic();

}  // namespace pagebin
