// Times and durations as the user types them for the store's commands and
// the web API's history. Each parser throws std::invalid_argument with a
// sentence naming the option, the accepted forms and the word.
#pragma once

#include <chrono>
#include <string_view>

#include "reader/reading.h"

namespace korvex::store {

// The forms ParseTime takes, for messages that must not repeat the word.
inline constexpr std::string_view kTimeForms =
    "a date and time such as 2026-01-15, 2026-01-15T12:00, 2026-01-15T12:00:00.250 or 2026-01-15T12:00:00+02:00";

// A whole number with a unit: 90d, 12h, 30m, 45s, 2w; at least 1 s.
std::chrono::milliseconds ParseDuration(std::string_view name, std::string_view word);

// 2026-01-15, 2026-01-15T12:00, 2026-01-15 12:00:00, 2026-01-15T12:00:00.250,
// each optionally with Z or an offset (+02:00) after it; local time without.
// The timestamps of csv and json records are taken as they stand.
reader::ReadingTime ParseTime(std::string_view name, std::string_view word);

}  // namespace korvex::store
