#include "channel_types.h"

#include <charconv>

namespace korvex::demo {
namespace {

struct Scaling {
    long double factor;
    long double offset;
    bool acc13;  // 13-bit two's complement with its sign in bit 13
    int decimals;
    std::string_view unit;
};

constexpr std::string_view kDegreesCelsius = "\u00B0C";

constexpr std::array<Scaling, kChannelListTexts.size()> kScalings{{
    {0.1, 0, false, 1, "mbar"},
    {0.1, 0, false, 1, kDegreesCelsius},
    {0.004, 0, true, 3, "g"},
    {0.004, 0, true, 3, "g"},
    {0.004, 0, true, 3, "g"},
    {0.01, 0, false, 2, "%"},
    {0.01, 0, false, 2, kDegreesCelsius},
    {0.0341963849535906204L, -10, false, 2, kDegreesCelsius},
    {1, 0, false, 0, ""},
    {1, 0, false, 0, "cnts"},
    {1, 0, false, 0, "cnts"},
}};

std::int16_t Acc13(std::int16_t raw) {
    const auto bits = static_cast<std::uint16_t>(raw);
    return static_cast<std::int16_t>((bits & 0x2000) ? (bits | 0xE000) : (bits & 0x1FFF));
}

}  // namespace

std::int16_t RawReading(std::uint8_t low, std::uint8_t high) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(high << 8 | low));
}

ChannelValue ConvertValue(std::int32_t type, std::uint8_t low, std::uint8_t high) {
    const std::int16_t raw = RawReading(low, high);
    const auto index = static_cast<std::uint32_t>(type);
    if (index >= kScalings.size()) return {raw, static_cast<double>(raw), 0, ""};
    const Scaling &scaling = kScalings[index];
    const std::int16_t reading = scaling.acc13 ? Acc13(raw) : raw;
    // long double: the reading's extended-precision arithmetic, so that values
    // on a rounding boundary come out as users of the logger know them.
    const long double value = static_cast<long double>(reading) * scaling.factor + scaling.offset;
    return {raw, value, scaling.decimals, scaling.unit};
}

std::string FormatValue(std::int32_t type, std::uint8_t low, std::uint8_t high,
                        std::string_view decimalSeparator) {
    const ChannelValue channel = ConvertValue(type, low, high);
    // to_chars, unlike printf, ignores the process locale: the separator is ours to set.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, channel.value,
                                   std::chars_format::fixed, channel.decimals).ptr;
    std::string text(digits, end);
    if (const auto point = text.find('.'); point != std::string::npos)
        text.replace(point, 1, decimalSeparator);
    if (!channel.unit.empty()) text.append(" ").append(channel.unit);
    return text;
}

}  // namespace korvex::demo
