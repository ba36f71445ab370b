// The values that one CUSUM sum takes in a study of one trial per observation, numbered as they
// first occur, and for each value and each outcome of a block of four observations the value
// after them, or the observation at which the sum alarms within them. A move is found once, by
// the sum's own update applied four times, and from then on read from a flat array: one load
// for four observations, where the update is a chain of dependent additions on every one.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace pagebin {

inline constexpr int BlockObservations = 4;

// The outcomes of a block: bit 3 - j is 1 when observation j of the block (from 0) is a success.
inline constexpr std::uint32_t BlockOutcomes = 1u << BlockObservations;

// A move not yet found. Found, a move is either the observation of the block, 1 .. 4, at which
// the sum alarms, or the index of the successor's first move shifted left by MoveAlarmBits: a
// block with no alarm has the alarm bits 0; or BeyondMove, a successor that would be one value
// too many.
inline constexpr std::uint32_t UnknownMove = 0xFFFFFFFF;
inline constexpr std::uint32_t BeyondMove = 0xFFFFFFFE;
inline constexpr int MoveAlarmBits = 3;
inline constexpr std::uint32_t MoveAlarmMask = (1u << MoveAlarmBits) - 1;

// The index of the first move of the next block after `move`, which has no alarm.
inline std::uint32_t nextMoves(std::uint32_t move) { return move >> MoveAlarmBits; }

// One sum's values as the bits of their int64 or double, the first being 0, where every run
// starts; BlockOutcomes moves for each, from index 0.
struct SumStates {
    std::vector<std::uint64_t> values{0};
    std::vector<std::uint32_t> moves = std::vector<std::uint32_t>(BlockOutcomes, UnknownMove);
    std::unordered_map<std::uint64_t, std::uint32_t> numbers{{0, 0}};
};

// The value whose moves start at `moves`.
inline std::uint64_t valueAt(const SumStates& states, std::uint32_t moves) {
    return states.values[moves / BlockOutcomes];
}

// Finds, records and returns the move from the value whose moves start at `moves` for
// `outcomes`: step(bits, successes) updates the value of those bits and gives the bits of the
// result, alarms(bits) tells whether that value has crossed its limit. BeyondMove when the
// successor would be a new value beyond the first `valueLimit`.
template <typename Step, typename Alarms>
std::uint32_t findMove(SumStates& states, std::uint32_t moves, std::uint32_t outcomes, std::uint32_t valueLimit,
                       Step step, Alarms alarms) {
    std::uint64_t value = valueAt(states, moves);
    for (std::uint32_t observation = 1; observation <= BlockObservations; ++observation) {
        value = step(value, (outcomes >> (BlockObservations - observation)) & 1);
        if (alarms(value)) return states.moves[moves + outcomes] = observation;
    }
    auto found = states.numbers.find(value);
    if (found == states.numbers.end()) {
        if (states.values.size() >= valueLimit) return states.moves[moves + outcomes] = BeyondMove;
        found = states.numbers.emplace(value, static_cast<std::uint32_t>(states.values.size())).first;
        states.values.push_back(value);
        states.moves.resize(states.moves.size() + BlockOutcomes, UnknownMove);
    }
    return states.moves[moves + outcomes] = (found->second * BlockOutcomes) << MoveAlarmBits;
}

}  // namespace pagebin
