// The channel list the demos offer and how they show a reading. The channel
// types themselves, and their scaling, are the logger protocol's.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/channel_types.h"
#include "protocol/requests.h"

namespace korvex::demo {

// The drop-down lists' entries: a ChannelType code is the position of its entry.
inline constexpr std::array<std::string_view, kChannelTypes.size()> kChannelListTexts = ChannelTypeNames();

// The demos' default choice for channels 1, 2 and 3: p, RH, T.
inline constexpr ValueChannels kDefaultChannelTypes = kDefaultValueChannels;

// The display text, e.g. "1002.6 mbar" or "24.20 °C" (UTF-8), rounded to the
// type's decimals with `decimalSeparator` and no group separators; a type
// above 10 as an unsigned number (which includes -1) gives the raw number.
std::string FormatValue(std::int32_t type, std::uint8_t low, std::uint8_t high,
                        std::string_view decimalSeparator = ".");

}  // namespace korvex::demo
