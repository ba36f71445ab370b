// A whole text file written at once, for what pagebin-exact draws: the file is made or
// replaced, and a failure comes back as the system's own words for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pagebin::host {

// Nothing when the text was written and the file closed; else why not.
std::optional<std::string> writeTextFile(const std::string& path, std::string_view text);

}  // namespace pagebin::host
