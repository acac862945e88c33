// The JSON the page and the API serve.
#pragma once

#include <string>
#include <vector>

#include "reader/record_format.h"
#include "web/live_state.h"

namespace korvex::web {

// The record of `korvex read --format json`, with the logger's stable id
// ("port_id"), its condition ("state": reading, not answering,
// reconnecting) and, from a central store, its site ("site") beside.
reader::Json LoggerRecordJson(const Reading &reading);

// Reads of the last hour, one object per logger with its values in columns:
//   [{"port":"/dev/ttyUSB0","port_id":"...","channels":[{"channel":"p","unit":"mbar"},...],
//     "times":[ms since the epoch,...],"values":[[1002.6,null,...],...]}]
// A failed read is null in every column, so that a chart shows a gap.
std::string RecentJson(const std::vector<RecentSeries> &series);

// The channel types in code order with their unit and decimals, so that the
// page shows values as the logger's display does, and the quantity whose
// chart they are drawn in, with its title:
//   [{"channel":"p","unit":"mbar","decimals":1,"quantity":"pressure","title":"Pressure"},...]
std::string ChannelTypesJson();

}  // namespace korvex::web
