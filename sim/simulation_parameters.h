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

}  // namespace pagebin
