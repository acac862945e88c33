// The charts the monitor stacks: one per quantity, as protocol/ groups the
// channel types, headed with its unit.
#pragma once

#include <QString>

#include <cstdint>

#include "protocol/channel_types.h"

namespace korvex::monitor {

// Charts are stacked in this order.
using Quantity = QuantityIndex;

Quantity QuantityOfChannel(std::int32_t type);
// The chart's title, e.g. "Pressure (mbar)".
QString QuantityTitle(Quantity quantity);

}  // namespace korvex::monitor
