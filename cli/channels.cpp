/*
 * Sorts command-line words into serial ports and channel codes. A word is matched against the
 * channel names first and then read as a decimal code. The split works from the end of the words,
 * so ports come first and channels last, and the default channels apply when none is given.
 */
#include "cli/channels.h"

#include <algorithm>
#include <stdexcept>

#include "protocol/channel_types.h"

namespace korvex::cli {
namespace {

bool SameLetters(std::string_view a, std::string_view b) {
    // Folds ASCII letters only, so the result does not depend on the locale.
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, {}, lower, lower);
}

bool IsDecimal(std::string_view word) {
    return !word.empty() && std::ranges::all_of(word, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::int32_t> ParseChannel(std::string_view word) {
    constexpr auto texts = ChannelTypeNames();
    if (const auto found = std::ranges::find_if(
            texts, [word](std::string_view text) { return SameLetters(text, word); });
        found != texts.end())
        return static_cast<std::int32_t>(found - texts.begin());
    // Codes 0-10 in decimal, a leading zero or two allowed.
    if (!IsDecimal(word) || word.size() > 3) return std::nullopt;
    // At most three digits get here, so std::stoi cannot overflow: "010" gives 10, while "0010"
    // was refused above.
    const int code = std::stoi(std::string(word));
    if (code < static_cast<int>(texts.size())) return code;
    return std::nullopt;
}

PortsAndChannels SplitPortsAndChannels(const std::vector<std::string> &words,
                                       const std::function<bool(const std::string &)> &looksLikePort) {
    const std::size_t maxChannels = reader::kDefaultChannels.size();
    // Channel words trail the ports; a word that names a port stays a port.
    auto portsEnd = words.end();
    // Stops at the first word from the end that is a port or no channel. In "PORT1 T PORT2 RH"
    // only RH is split off; T stays among the ports and is refused below unless it looks like one.
    while (portsEnd != words.begin() && !looksLikePort(*(portsEnd - 1)) && ParseChannel(*(portsEnd - 1)))
        --portsEnd;
    const auto channelCount = static_cast<std::size_t>(words.end() - portsEnd);
    if (channelCount > maxChannels)
        throw std::invalid_argument("at most three channels, not " + std::to_string(channelCount) + " (" +
                                    *(portsEnd + static_cast<std::ptrdiff_t>(maxChannels)) + " is one too many)");

    PortsAndChannels split{{words.begin(), portsEnd}, {}};
    for (const std::string &port : split.ports)
        if (!looksLikePort(port))
            throw std::invalid_argument(
                "\"" + port + "\" is neither a serial port nor a channel "
                "(p, T,p, ACC X, ACC Y, ACC Z, RH, T,RH, T, Marker, AIN1, AIN2 or 0-10)");
    if (split.ports.empty()) throw std::invalid_argument("a serial port is required before the channels");
    // Each of these words was parsed in the walk above, so the result holds a value.
    for (auto word = portsEnd; word != words.end(); ++word) split.channels.push_back(*ParseChannel(*word));
    if (split.channels.empty()) split.channels.assign(reader::kDefaultChannels.begin(), reader::kDefaultChannels.end());
    return split;
}

}  // namespace korvex::cli
