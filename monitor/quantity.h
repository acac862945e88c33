// The physical quantities the monitor draws a chart for, one chart each.
#pragma once

#include <QString>

#include <cstdint>

namespace korvex::monitor {

// In the order the charts are stacked.
enum class Quantity { Pressure, Temperature, Humidity, Acceleration, Counts };

Quantity QuantityOfChannel(std::int32_t type);
// The chart's title, e.g. "Pressure (mbar)".
QString QuantityTitle(Quantity quantity);

}  // namespace korvex::monitor
