// Durations as a site file gives them: "10s", "5m", "1.5h", "250ms".
#pragma once

#include <optional>
#include <string_view>

namespace korvex::site {

// Seconds of a positive decimal number followed by ms, s, m, h or d; nothing
// for any other text (a missing unit included, so that "5" is never taken for
// five minutes).
std::optional<double> ParseDuration(std::string_view text);

}  // namespace korvex::site
