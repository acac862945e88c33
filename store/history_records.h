// The records of a store's history as `korvex history` prints them and the
// web API serves them: raw readings as `read` formats them, rollups as below.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "reader/record_format.h"
#include "store/store.h"

namespace korvex::store {

// Rollups, one record per rollup (csv: one row per rollup and channel):
//   csv: kRollupCsvHeader, then start,end,port,channel,min,mean,max,unit,...
//   json: {"start":"...","end":"...","port":"...","reads":60,"failed":0,
//          "channels":[{"channel":"p","min":1001.2,"mean":1002.13,"max":1003.4,
//                       "unit":"mbar","min_raw":10012,"max_raw":10034}]}
// min_raw and max_raw are the steps of the minimum and the maximum (see
// ReadingStep): the raw readings themselves but for ACC channels, whose
// step is the 13-bit signed number their reading carries.
// Each line ends with a line end.
std::string FormatRollup(reader::OutputFormat format, const Rollup &rollup);
// The json record as an object, for callers that gather records.
reader::Json RollupJson(const Rollup &rollup);

inline constexpr std::string_view kRollupCsvHeader =
    "start,end,port,channel,min,mean,max,unit,min_raw,max_raw,reads,failed\n";

// Alarms as they fired and resolved, one record each:
//   text: TIME Freezer 2 (/dev/ttyUSB0): alarm T-above firing (T 12.5, limit 10)
//   csv: kAlarmCsvHeader, then time,port,port_id,name,location,rule,kind,channel,state,value,limit
//   json: {"time":"...","port":"...","port_id":"...","name":"...","location":"...","rule":"T-above",
//          "kind":"above","channel":"T","state":"firing","value":12.5,"limit":10}
// A silent rule has no channel and no value; its limit is its seconds.
std::string FormatAlarm(reader::OutputFormat format, const AlarmRecord &alarm);

inline constexpr std::string_view kAlarmCsvHeader =
    "time,port,port_id,name,location,rule,kind,channel,state,value,limit\n";

// The csv header of a result at `resolution`.
std::string_view HistoryCsvHeader(Resolution resolution);

// raw, 1m, 1h and auto, as the user names them.
const std::map<std::string, Resolution> &ResolutionNames();
// The name of `resolution` among those.
std::string_view ResolutionName(Resolution resolution);

// 90d, 12h, 30m, 45s: the largest unit that gives a whole number.
std::string DurationText(std::chrono::milliseconds duration);

}  // namespace korvex::store
