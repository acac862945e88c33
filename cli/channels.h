// Choosing the three measurement channels on the command line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::cli {

// The channel types for channels 1, 2 and 3 of a value request.
using ChannelTypes = std::array<std::int32_t, 3>;

// A channel by its list text in any case ("p", "t,rh", "ACC X") or by its
// code 0-10; nothing for any other word.
std::optional<std::int32_t> ParseChannel(std::string_view word);

struct PortsAndChannels {
    std::vector<std::string> ports;
    ChannelTypes channels;
};

// Splits "PORT... [CH1 CH2 CH3]": three trailing channel words choose the
// channels, no trailing channel word keeps the default ones. Throws
// std::invalid_argument for anything else.
PortsAndChannels SplitPortsAndChannels(const std::vector<std::string> &words);

}  // namespace korvex::cli
