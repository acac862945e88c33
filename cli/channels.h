// Telling ports from channel words on the command line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/reader.h"

namespace korvex::cli {

// A channel by its list text in any case ("p", "t,rh", "ACC X") or by its
// code 0-10; nothing for any other word.
std::optional<std::int32_t> ParseChannel(std::string_view word);

struct PortsAndChannels {
    std::vector<std::string> ports;
    reader::Channels channels;
};

// Splits "PORT... [CH1 [CH2 [CH3]]]": trailing channel words (one to three)
// choose the channels, none keeps p, RH, T. Every other word must look like
// a port (`looksLikePort`). Throws std::invalid_argument naming the word
// that is neither.
PortsAndChannels SplitPortsAndChannels(const std::vector<std::string> &words,
                                       const std::function<bool(const std::string &)> &looksLikePort);

}  // namespace korvex::cli
