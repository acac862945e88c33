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

// What a channel measures. Channels of one quantity share its unit, are
// drawn in one chart and go to one metric family, in the quantity's base
// unit: value in the base unit = value in the quantity's unit × toBaseUnit.
struct Quantity {
    std::string_view id;           // stable: metric names, JSON, grouping
    std::string_view title;        // as charts are headed
    std::string_view unit;         // of its channels' values, UTF-8; empty for none
    std::string_view baseUnit;     // the metric family's unit, as metric names spell it; empty for none
    long double toBaseUnit;
    std::string_view description;  // one sentence, in the base unit
};

inline constexpr long double kStandardGravity = 9.80665L;  // m/s² in one g
inline constexpr std::string_view kDegreesCelsius = "\u00B0C";

// In the order the charts are stacked.
inline constexpr std::array<Quantity, 6> kQuantities{{
    {"pressure", "Pressure", "mbar", "pascals", 100, "Air pressure in pascals."},
    {"temperature", "Temperature", kDegreesCelsius, "celsius", 1, "Temperature in degrees Celsius."},
    {"relative_humidity", "Relative humidity", "%", "ratio", 0.01L, "Relative humidity as a ratio from 0 to 1."},
    {"acceleration", "Acceleration", "g", "meters_per_second_squared", kStandardGravity,
     "Acceleration along one axis in metres per second squared."},
    {"analog_input", "Analog input", "cnts", "counts", 1, "Analog input in counts of the converter."},
    {"marker", "Marker", "", "", 1, "The logger's marker value."},
}};

// A quantity's place in kQuantities.
enum QuantityIndex : std::size_t {
    kPressureQuantity, kTemperatureQuantity, kHumidityQuantity, kAccelerationQuantity, kAnalogInputQuantity,
    kMarkerQuantity
};

struct ChannelType {
    std::string_view name;  // as the channel lists show it
    long double factor;     // value = step × factor + offset
    long double offset;
    ReadingEncoding encoding;
    int decimals;           // digits after the decimal separator
    QuantityIndex quantity; // which gives the unit
};

// A ChannelType code is the index of its entry; -1 is no selection. Every
// factor is positive, so that the least step is the least value.
inline constexpr std::array<ChannelType, 11> kChannelTypes{{
    {"p", 0.1L, 0, ReadingEncoding::Signed16, 1, kPressureQuantity},
    {"T,p", 0.1L, 0, ReadingEncoding::Signed16, 1, kTemperatureQuantity},
    {"ACC X", 0.004L, 0, ReadingEncoding::Acc13, 3, kAccelerationQuantity},
    {"ACC Y", 0.004L, 0, ReadingEncoding::Acc13, 3, kAccelerationQuantity},
    {"ACC Z", 0.004L, 0, ReadingEncoding::Acc13, 3, kAccelerationQuantity},
    {"RH", 0.01L, 0, ReadingEncoding::Signed16, 2, kHumidityQuantity},
    {"T,RH", 0.01L, 0, ReadingEncoding::Signed16, 2, kTemperatureQuantity},
    {"T", 0.0341963849535906204L, -10, ReadingEncoding::Signed16, 2, kTemperatureQuantity},
    {"Marker", 1, 0, ReadingEncoding::Signed16, 0, kMarkerQuantity},
    {"AIN1", 1, 0, ReadingEncoding::Signed16, 0, kAnalogInputQuantity},
    {"AIN2", 1, 0, ReadingEncoding::Signed16, 0, kAnalogInputQuantity},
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

// The quantity a known type measures; null for a code outside the list.
constexpr const Quantity *QuantityOf(std::int32_t type) {
    const ChannelType *channel = FindChannelType(type);
    return channel != nullptr ? &kQuantities[channel->quantity] : nullptr;
}

// The name and unit a code is shown with; empty for a code outside the list.
constexpr std::string_view ChannelName(std::int32_t type) {
    const ChannelType *channel = FindChannelType(type);
    return channel != nullptr ? channel->name : std::string_view{};
}
constexpr std::string_view ChannelUnit(std::int32_t type) {
    const Quantity *quantity = QuantityOf(type);
    return quantity != nullptr ? quantity->unit : std::string_view{};
}
constexpr int ChannelDecimals(std::int32_t type) {
    const ChannelType *channel = FindChannelType(type);
    return channel != nullptr ? channel->decimals : 0;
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

// The signed step a 16-bit reading stands for: the number a value is linear
// in (the 13 decoded bits of an ACC reading, the reading itself otherwise).
// Sums, minima and maxima of many readings are taken of steps, never of the
// wire bits.
std::int32_t ReadingStep(std::int32_t type, std::int16_t raw);

// The value of a step, or of a mean of steps, in the channel's unit; a type
// outside the list gives the step itself.
long double StepValue(std::int32_t type, long double step);

// Scales a 16-bit reading by its channel type; a type above 10 as an
// unsigned number (which includes -1) gives the raw value with no unit.
ChannelValue ConvertReading(std::int32_t type, std::int16_t raw);

// The same for a reading still in its two reply bytes, low first.
ChannelValue ConvertValue(std::int32_t type, std::uint8_t low, std::uint8_t high);

// The raw 16-bit reading a logger sends for `value` of a known type: rounded
// to the nearest step and held to the range the encoding can carry.
std::int16_t EncodeReading(std::int32_t type, long double value);

// `value` with exactly `decimals` digits after a point, never in exponent
// form, whatever the process locale: "1002.10".
std::string FixedText(long double value, int decimals);

// The shortest text that reads back as the same number, whatever the
// process locale: "-18", "0.5", "12.34".
std::string ShortestText(double value);

// The value rounded to its decimals as a number, for JSON: what the logger's
// display shows.
double RoundedValue(const ChannelValue &value);

// A value of `type` (converted from a reading, perhaps calibrated) as the
// display shows it, in its quantity's base unit, rounded to the digits that
// product has (0.4822, not 0.48219999999999996); a type outside the list
// gives the value.
double BaseUnitValue(std::int32_t type, const ChannelValue &value);

// The value rounded to its decimals with `decimalSeparator`, no group
// separators, then a space and the unit if it has one: "1002.6 mbar".
std::string ReadingText(const ChannelValue &value, std::string_view decimalSeparator);

}  // namespace korvex
