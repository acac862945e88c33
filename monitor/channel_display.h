// Channel names, units and values for the monitor's charts and table.
#pragma once

#include <QString>

#include <cstdint>

#include "protocol/channel_types.h"

namespace korvex::monitor {

inline constexpr int kChannelTypeCount = static_cast<int>(kChannelTypes.size());

QString ChannelName(std::int32_t type);
double ChannelValue(std::int32_t type, std::int16_t raw);
// As the demo window shows it, e.g. "1002,6 mbar" with a comma separator.
QString DisplayText(std::int32_t type, std::int16_t raw, const QString &decimalSeparator);

}  // namespace korvex::monitor
