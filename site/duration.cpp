/*
 * Turns a short text such as "250ms" into seconds: the unit is matched at the end, and the whole
 * rest must be one positive decimal number.
 */
#include "site/duration.h"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace korvex::site {
namespace {

// Longest suffix first: "ms" before "s" and "m".
constexpr std::array<std::pair<std::string_view, double>, 5> kUnits{{
    {"ms", 0.001}, {"s", 1}, {"m", 60}, {"h", 3600}, {"d", 86400}}};

}  // namespace

std::optional<double> ParseDuration(std::string_view text) {
    for (const auto &[suffix, seconds] : kUnits) {
        if (!text.ends_with(suffix)) continue;
        const std::string_view number = text.substr(0, text.size() - suffix.size());
        // A digit must come first, so "-5s", ".5s" and a bare "s" give nothing before the number
        // is parsed.
        if (number.empty() || !(number.front() >= '0' && number.front() <= '9')) return std::nullopt;
        double value = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                                  std::chars_format::fixed);
        if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value) || value <= 0)
            return std::nullopt;
        // "1.5h" leaves "1.5", and 1.5 * 3600 gives 5400.
        return value * seconds;
    }
    return std::nullopt;
}

}  // namespace korvex::site
