// Channel names, units and values for the monitor's charts and table.
#pragma once

#include <QString>

#include <cstdint>

#include "protocol/channel_types.h"
#include "reader/reading.h"

namespace korvex::monitor {

inline constexpr int kChannelTypeCount = static_cast<int>(kChannelTypes.size());

QString ChannelName(std::int32_t type);
// A channel's value, its calibration applied when it has one; read, not failed.
double ChannelValue(const reader::ChannelReading &channel);
// As the demo window shows it, e.g. "1002,6 mbar" with a comma separator.
QString DisplayText(const reader::ChannelReading &channel, const QString &decimalSeparator);

}  // namespace korvex::monitor
