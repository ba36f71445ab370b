// The chain of pairs of one design at one probability, made once and kept, so that its equations
// can be set up and solved again for limits closer to 0 on a searched side: the chain of a limit
// between 0 and the design's is the part of the same pairs that does not alarm there. What the
// classic run lengths (run_length.cpp) and the limit search (limit_search.cpp) share. The figures
// of every limit come with the intervals of run_length.h.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "exact/run_length.h"
#include "sim/simulation_parameters.h"

namespace pagebin::exact {

// Which limits move. A search runs over the distance d >= 0 of the limit from 0: h+ = d for
// Upper, h- = -d for Lower, both for Both; the other limit stays as the design has it.
enum class LimitSide { Upper, Lower, Both };

// The distances around d that give the same computation: every outcome of every pair stepped
// from alarms at d exactly when it alarms anywhere in [low, high). `reachable` holds the
// distances of the outcomes without an alarm, sorted: where the steps below d may begin.
struct HeldStep {
    double low = 0.0;
    double high = 0.0;
    std::vector<double> reachable;
};

class HeldChain {
public:
    // Makes the pairs of `design` (its probabilities and tau are not read) with every observation
    // drawn at theta. `side` says which limit(s) solve() may move; the distance of the design's
    // own limits is the largest of them (hPlus, -hMinus, or the larger for Both).
    HeldChain(const SimulationParameters& design, double theta, const RunLengthSettings& settings, LimitSide side);
    ~HeldChain();
    HeldChain(const HeldChain&) = delete;
    HeldChain& operator=(const HeldChain&) = delete;

    // The distance of the design's own limits on the searched side.
    double distance() const;

    // The run length with the searched limit(s) at distance d <= distance() (the design's own
    // limits from distance() on); with SDRL when `moments`, otherwise sdrl is left at 0. Fills
    // `step` when given. Safe to call from several threads at once.
    RunLength solve(double d, bool moments, HeldStep* step) const;

private:
    struct Held;
    std::unique_ptr<Held> held;
};

}  // namespace pagebin::exact
