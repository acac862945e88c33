// Channel names, units and values for the monitor's charts, table and files.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "protocol/channel_types.h"

namespace korvex::monitor {

inline constexpr int kChannelTypeCount = static_cast<int>(kChannelTypes.size());

QString ChannelName(std::int32_t type);
std::optional<std::int32_t> ChannelTypeOfName(const QString &name);
QString ChannelUnit(std::int32_t type);
double ChannelValue(std::int32_t type, std::int16_t raw);
// As the demo window shows it, e.g. "1002,6 mbar" with a comma separator.
QString DisplayText(std::int32_t type, std::int16_t raw, const QString &decimalSeparator);
// The value rounded to its type's decimals, always with a point: "1002.6".
QString PlainValue(std::int32_t type, std::int16_t raw);

}  // namespace korvex::monitor
