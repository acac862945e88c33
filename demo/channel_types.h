// The measurement channels a logger reports and how their raw 16-bit
// readings are shown. Plain C++, shared by both demos and the command-line tool.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvex::demo {

// A ChannelType code is the index of its entry in this list; -1 is no selection.
inline constexpr std::array<std::string_view, 11> kChannelListTexts{
    "p", "T,p", "ACC X", "ACC Y", "ACC Z", "RH", "T,RH", "T", "Marker", "AIN1", "AIN2"};

// The demos' default choice for channels 1, 2 and 3: p, RH, T.
inline constexpr std::array<int, 3> kDefaultChannelTypes{0, 5, 7};

// A channel reading in physical units.
struct ChannelValue {
    std::int16_t raw;      // the two reply bytes as signed 16-bit
    long double value;     // scaled; equals raw for unknown types
    int decimals;          // digits after the decimal separator
    std::string_view unit; // UTF-8, without the separating space; empty for none
};

// The two reply bytes (low first) joined and read as signed 16-bit.
std::int16_t RawReading(std::uint8_t low, std::uint8_t high);

// Scales a reading by its channel type; a type above 10 as an unsigned
// number (which includes -1) gives the raw value with no unit.
ChannelValue ConvertValue(std::int32_t type, std::uint8_t low, std::uint8_t high);

// The display text, e.g. "1002.6 mbar" or "24.20 °C" (UTF-8), rounded to the
// type's decimals with `decimalSeparator` and no group separators.
std::string FormatValue(std::int32_t type, std::uint8_t low, std::uint8_t high,
                        std::string_view decimalSeparator = ".");

}  // namespace korvex::demo
