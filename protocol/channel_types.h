// The measurement channels a logger reports: the ChannelType code sent in a
// value request, how the 16-bit reading that comes back is scaled, and the
// reverse, for a logger (or a simulated one) that encodes its readings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/requests.h"

namespace korvex {

enum class ReadingEncoding {
    Signed16,  // the two bytes as signed 16-bit
    Acc13,     // 13-bit two's complement with its sign in bit 13; bits 14-15 ignored
};

struct ChannelType {
    std::string_view name;  // as the channel lists show it
    long double factor;
    long double offset;     // added after the multiplication
    ReadingEncoding encoding;
    int decimals;           // digits after the decimal separator
    std::string_view unit;  // UTF-8; empty for none
};

inline constexpr std::string_view kDegreesCelsius = "\u00B0C";

// A ChannelType code is the index of its entry; -1 is no selection.
inline constexpr std::array<ChannelType, 11> kChannelTypes{{
    {"p", 0.1L, 0, ReadingEncoding::Signed16, 1, "mbar"},
    {"T,p", 0.1L, 0, ReadingEncoding::Signed16, 1, kDegreesCelsius},
    {"ACC X", 0.004L, 0, ReadingEncoding::Acc13, 3, "g"},
    {"ACC Y", 0.004L, 0, ReadingEncoding::Acc13, 3, "g"},
    {"ACC Z", 0.004L, 0, ReadingEncoding::Acc13, 3, "g"},
    {"RH", 0.01L, 0, ReadingEncoding::Signed16, 2, "%"},
    {"T,RH", 0.01L, 0, ReadingEncoding::Signed16, 2, kDegreesCelsius},
    {"T", 0.0341963849535906204L, -10, ReadingEncoding::Signed16, 2, kDegreesCelsius},
    {"Marker", 1, 0, ReadingEncoding::Signed16, 0, ""},
    {"AIN1", 1, 0, ReadingEncoding::Signed16, 0, "cnts"},
    {"AIN2", 1, 0, ReadingEncoding::Signed16, 0, "cnts"},
}};

inline constexpr std::int32_t kPressureChannel = 0;

// What programs read unless told otherwise, for channels 1, 2 and 3: p, RH, T.
inline constexpr std::array<std::int32_t, 3> kDefaultValueChannels{0, 5, 7};

// The channel types' names in code order.
constexpr std::array<std::string_view, kChannelTypes.size()> ChannelTypeNames() {
    std::array<std::string_view, kChannelTypes.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kChannelTypes[i].name;
    return names;
}

// The entry for a code, or null for a code outside the list (-1 included).
constexpr const ChannelType *FindChannelType(std::int32_t type) {
    const auto index = static_cast<std::uint32_t>(type);
    return index < kChannelTypes.size() ? &kChannelTypes[index] : nullptr;
}

// The code of the type named `name` as the channel lists show it ("T,RH"), or -1.
constexpr std::int32_t ChannelTypeNamed(std::string_view name) {
    for (std::size_t i = 0; i < kChannelTypes.size(); ++i)
        if (kChannelTypes[i].name == name) return static_cast<std::int32_t>(i);
    return -1;
}

// A channel reading in physical units.
struct ChannelValue {
    std::int16_t raw;       // the two reply bytes as signed 16-bit
    long double value;      // scaled; equals raw for unknown types
    int decimals;           // digits after the decimal separator
    std::string_view unit;  // UTF-8, without the separating space; empty for none
};

// Scales a 16-bit reading by its channel type; a type above 10 as an
// unsigned number (which includes -1) gives the raw value with no unit.
ChannelValue ConvertReading(std::int32_t type, std::int16_t raw);

// The same for a reading still in its two reply bytes, low first.
ChannelValue ConvertValue(std::int32_t type, std::uint8_t low, std::uint8_t high);

// The raw 16-bit reading a logger sends for `value` of a known type: rounded
// to the nearest step and held to the range the encoding can carry.
std::int16_t EncodeReading(std::int32_t type, long double value);

// The value rounded to its decimals with `decimalSeparator`, no group
// separators, then a space and the unit if it has one: "1002.6 mbar".
std::string ReadingText(const ChannelValue &value, std::string_view decimalSeparator);

}  // namespace korvex
