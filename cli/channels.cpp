#include "channels.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "channel_types.h"

namespace korvex::cli {
namespace {

bool SameLetters(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, {}, lower, lower);
}

}  // namespace

std::optional<std::int32_t> ParseChannel(std::string_view word) {
    const auto &texts = demo::kChannelListTexts;
    if (const auto found = std::ranges::find_if(
            texts, [word](std::string_view text) { return SameLetters(text, word); });
        found != texts.end())
        return static_cast<std::int32_t>(found - texts.begin());

    std::int32_t code = -1;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), code);
    const bool wholeWord = error == std::errc{} && end == word.data() + word.size();
    if (wholeWord && code >= 0 && code < static_cast<std::int32_t>(texts.size())) return code;
    return std::nullopt;
}

PortsAndChannels SplitPortsAndChannels(const std::vector<std::string> &words) {
    constexpr std::size_t kChannelCount = std::tuple_size_v<ChannelTypes>;
    const auto firstChannelWord = std::find_if_not(
        words.rbegin(), words.rend(), [](const std::string &word) { return ParseChannel(word).has_value(); });
    const auto trailingChannels = static_cast<std::size_t>(firstChannelWord - words.rbegin());

    PortsAndChannels split{words, demo::kDefaultChannelTypes};
    if (trailingChannels == 0 && !words.empty()) return split;
    if (trailingChannels != kChannelCount || words.size() == kChannelCount)
        throw std::invalid_argument(
            "expected one or more ports, then three channels or none (channels: names such as p, RH, T or codes 0-10)");

    split.ports.resize(words.size() - kChannelCount);
    for (std::size_t i = 0; i < kChannelCount; ++i)
        split.channels[i] = *ParseChannel(words[split.ports.size() + i]);
    return split;
}

}  // namespace korvex::cli
