// Numbers and command names as the user types them. Each parser throws
// std::invalid_argument with a sentence that says the accepted range in words.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvex::cli {

// A byte in decimal (leading zeros allowed, never octal) or 0x hex, 0-255.
int ParseByte(std::string_view name, std::string_view word);

// Seconds: a finite decimal number from 0 to `longest`.
double ParseSeconds(std::string_view name, std::string_view word, double longest);

// A whole number of at least 1.
unsigned ParseCount(std::string_view name, std::string_view word);

// The name in `names` closest to a mistyped `word`, if one is close enough.
std::optional<std::string_view> NearestName(std::string_view word, std::span<const std::string_view> names);

}  // namespace korvex::cli
