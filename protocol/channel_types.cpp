#include "protocol/channel_types.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace korvex {
namespace {

constexpr std::uint16_t kAcc13SignBit = 0x2000;
constexpr std::uint16_t kAcc13Bits = 0x3FFF;  // value and sign
constexpr std::int32_t kAcc13Min = -0x2000, kAcc13Max = 0x1FFF;

std::int16_t DecodeAcc13(std::int16_t raw) {
    const auto bits = static_cast<std::uint16_t>(raw);
    return static_cast<std::int16_t>((bits & kAcc13SignBit) ? (bits | 0xE000) : (bits & 0x1FFF));
}

}  // namespace

ChannelValue ConvertValue(std::int32_t type, std::uint8_t low, std::uint8_t high) {
    return ConvertReading(type, RawReading(low, high));
}

ChannelValue ConvertReading(std::int32_t type, std::int16_t raw) {
    const ChannelType *channel = FindChannelType(type);
    if (channel == nullptr) return {raw, static_cast<long double>(raw), 0, ""};
    const std::int16_t reading = channel->encoding == ReadingEncoding::Acc13 ? DecodeAcc13(raw) : raw;
    // long double: the reading's extended-precision arithmetic, so that values
    // on a rounding boundary come out as users of the logger know them.
    const long double value = static_cast<long double>(reading) * channel->factor + channel->offset;
    return {raw, value, channel->decimals, channel->unit};
}

std::int16_t EncodeReading(std::int32_t type, long double value) {
    const ChannelType *channel = FindChannelType(type);
    if (channel == nullptr) return 0;
    const bool acc13 = channel->encoding == ReadingEncoding::Acc13;
    const long double steps = std::round((value - channel->offset) / channel->factor);
    const auto reading = static_cast<std::int32_t>(
        std::clamp<long double>(steps, acc13 ? kAcc13Min : INT16_MIN, acc13 ? kAcc13Max : INT16_MAX));
    if (!acc13) return static_cast<std::int16_t>(reading);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(reading) & kAcc13Bits);
}

std::string ReadingText(const ChannelValue &value, std::string_view decimalSeparator) {
    // to_chars, unlike printf, ignores the process locale: the separator is ours to set.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value.value, std::chars_format::fixed,
                                   value.decimals).ptr;
    std::string text(digits, end);
    if (const auto point = text.find('.'); point != std::string::npos) text.replace(point, 1, decimalSeparator);
    if (!value.unit.empty()) text.append(" ").append(value.unit);
    return text;
}

}  // namespace korvex
