// The nine values of one study, entered once in the dialogue and only read afterwards.
#pragma once

#include <cstdint>

namespace pagebin {

struct SimulationParameters {
    std::int32_t runs = 0;
    double thetaBefore = 0.0;
    double thetaAfter = 0.0;
    std::int32_t trials = 0;
    double kPlus = 0.0;
    double hPlus = 0.0;
    double kMinus = 0.0;
    double hMinus = 0.0;
    std::int32_t tau = 0;
};

// The parameters of one scheme, the run count left at 0.
constexpr SimulationParameters schemeOf(double thetaBefore, double thetaAfter, std::int32_t trials, double kPlus,
                                        double hPlus, double kMinus, double hMinus, std::int32_t tau) {
    return {0, thetaBefore, thetaAfter, trials, kPlus, hPlus, kMinus, hMinus, tau};
}

}  // namespace pagebin
