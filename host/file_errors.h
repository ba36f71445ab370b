// How the host's file failures (errno values) map onto the program's numbered errors.
#pragma once

#include "errors/error_number.h"

namespace pagebin::host {

enum class FileStep { Open, Write, Close };

// The error number for a failure of errnoValue during step.
ErrorNumber fileErrorNumber(FileStep step, int errnoValue);

}  // namespace pagebin::host
