/*
 * Converts 16-bit logger readings to physical values, numbers and text, and encodes values back. A
 * reading first becomes a signed step, then factor and offset scale that step; the result stays
 * unrounded until one of the output functions below needs its digits. Codes outside the channel
 * table pass through unscaled, except in encoding, which gives 0 for them.
 */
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
    // Bit 13 is copied into bits 14-15 or all three are cleared, so stray top bits have no effect:
    // 0x3FFF gives -1, 0xC001 gives 1.
    return static_cast<std::int16_t>((bits & kAcc13SignBit) ? (bits | 0xE000) : (bits & 0x1FFF));
}

// Halves go away from zero: 0.25 at one decimal becomes 0.3, -0.25 becomes -0.3.
long double Rounded(long double value, int decimals) {
    const long double scale = std::pow(10.0L, decimals);
    return std::round(value * scale) / scale;
}

// The digits after the point a factor has: 2 for 0.01, 5 for 9.80665.
int DecimalsOf(long double factor) {
    constexpr int kMostDecimals = 18;
    int decimals = 0;
    // The tolerance grows with the scaled number because factors such as 0.01 have no exact binary
    // form; 9.80665 stops at 980665, after five steps.
    for (long double scaled = factor; decimals < kMostDecimals; ++decimals, scaled *= 10)
        if (std::fabs(scaled - std::round(scaled)) < 1e-9L * scaled) break;
    return decimals;
}

static_assert(std::ranges::all_of(kChannelTypes, [](const ChannelType &type) { return type.factor > 0; }),
              "the least step must be the least value");

}  // namespace

ChannelValue ConvertValue(std::int32_t type, std::uint8_t low, std::uint8_t high) {
    return ConvertReading(type, RawReading(low, high));
}

std::int32_t ReadingStep(std::int32_t type, std::int16_t raw) {
    const ChannelType *channel = FindChannelType(type);
    return channel != nullptr && channel->encoding == ReadingEncoding::Acc13 ? DecodeAcc13(raw) : raw;
}

long double StepValue(std::int32_t type, long double step) {
    const ChannelType *channel = FindChannelType(type);
    // long double: the reading's extended-precision arithmetic, so that values
    // on a rounding boundary come out as users of the logger know them.
    return channel != nullptr ? step * channel->factor + channel->offset : step;
}

ChannelValue ConvertReading(std::int32_t type, std::int16_t raw) {
    const auto step = static_cast<long double>(ReadingStep(type, raw));
    return {raw, StepValue(type, step), ChannelDecimals(type), ChannelUnit(type)};
}

std::int16_t EncodeReading(std::int32_t type, long double value) {
    const ChannelType *channel = FindChannelType(type);
    if (channel == nullptr) return 0;
    const bool acc13 = channel->encoding == ReadingEncoding::Acc13;
    const long double steps = std::round((value - channel->offset) / channel->factor);
    // Clamping comes before the cast, since converting a floating-point number the integer type
    // cannot hold is undefined. For ACC, 100 g is 25000 steps and is held to 8191.
    const auto reading = static_cast<std::int32_t>(
        std::clamp<long double>(steps, acc13 ? kAcc13Min : INT16_MIN, acc13 ? kAcc13Max : INT16_MAX));
    if (!acc13) return static_cast<std::int16_t>(reading);
    // Leaves bits 14-15 clear: -1 g is step -250, sent as 0x3F06, which DecodeAcc13 turns back
    // into -250.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(reading) & kAcc13Bits);
}

std::string FixedText(long double value, int decimals) {
    // to_chars, unlike printf, ignores the process locale.
    char digits[64];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals).ptr;
    return {digits, end};
}

std::string ShortestText(double value) {
    char digits[32];
    // Without a format argument to_chars picks the shorter notation, so a large value such as
    // 1e+30 has an exponent, unlike in FixedText.
    return {digits, std::to_chars(std::begin(digits), std::end(digits), value).ptr};
}

double RoundedValue(const ChannelValue &value) { return static_cast<double>(Rounded(value.value, value.decimals)); }

double BaseUnitValue(std::int32_t type, const ChannelValue &value) {
    const Quantity *quantity = QuantityOf(type);
    if (quantity == nullptr) return static_cast<double>(value.value);
    const long double shown = Rounded(value.value, value.decimals);
    // The product can need as many decimals as both factors together: 48.22 % times 0.01 is kept
    // to 2 + 2 digits, 0.4822.
    return static_cast<double>(
        Rounded(shown * quantity->toBaseUnit, value.decimals + DecimalsOf(quantity->toBaseUnit)));
}

std::string ReadingText(const ChannelValue &value, std::string_view decimalSeparator) {
    std::string text = FixedText(value.value, value.decimals);
    if (const auto point = text.find('.'); point != std::string::npos) text.replace(point, 1, decimalSeparator);
    if (!value.unit.empty()) text.append(" ").append(value.unit);
    return text;
}

}  // namespace korvex
