// How a reading is written: text for people, csv and json for programs.
//
// csv: the header below, then one row per channel of a reading. A failed
// reading gives one row per channel asked for, with value and raw empty,
// result the library's code and error its sentence; a successful row has
// result 0 and error empty. Fields are quoted per RFC 4180 when needed.
//
// json: one object per reading on a line of its own:
//   {"timestamp":"2024-05-01T14:03:59.250+02:00","port":"/dev/ttyUSB0","result":0,
//    "channels":[{"channel":"p","value":1002.6,"unit":"mbar","raw":10026},...]}
//   {"timestamp":"...","port":"...","result":-21,"error":"no reply within 508 ms",
//    "channels":[{"channel":"p","value":null,"unit":"mbar","raw":null},...]}
// A logger named by a site file adds "name" (and "location") after "port",
// a calibrated channel "calibration":{"offset":-0.3,"gain":1} after "raw".
//
// A value keeps its channel's decimals ("20.50", "7") in csv and json.
// csv and json time a reading to the millisecond, text to the second. Both
// always use a decimal point and are valid UTF-8: a byte of the port name
// that is not part of valid UTF-8 is written as U+FFFD.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/channel_types.h"

#include "reader/reading.h"

namespace korvex::reader {

enum class OutputFormat { Text, Csv, Json };

// "2024-05-01T14:03:59": the date and time of a timestamp to the second, before any fraction and the offset.
inline constexpr std::size_t kTimestampSecondsLength = 19;

inline constexpr std::string_view kCsvHeader = "timestamp,port,channel,value,unit,raw,result,error\n";

struct TextStyle {
    std::string_view decimalSeparator = ".";
    bool timestamp = true;  // start each line with the reading's timestamp
};

// The lines for one reading, each ending in a newline. A failed reading in
// text is "PORT: sentence (code)".
std::string FormatReading(OutputFormat format, const Reading &reading, const TextStyle &text = {});

// A channel's value in its unit, its calibration applied when it has one.
ChannelValue CalibratedValue(std::int32_t type, std::int16_t raw, const std::optional<Calibration> &calibration);
ChannelValue CalibratedValue(const ChannelReading &channel);

// A text (a name, a location) on one line: its control characters, a newline
// most of all, as \xHH.
std::string OneLineText(std::string_view text);

// A logger as a line of text names it: "Freezer 2 (/dev/ttyUSB0)" when it has
// a name, the port alone when not; the name's control characters as \xHH.
std::string LoggerText(std::string_view port, std::string_view name);

// Local time to the millisecond with the offset from UTC, as csv and json
// carry it: 2024-05-01T14:03:59.250+02:00.
std::string MillisecondTimestamp(ReadingTime time);

// Every JSON the programs write is built as such an object and written by
// WriteJson; keys stay in the order they were added.
using Json = nlohmann::ordered_json;

// A number written with exactly `decimals` digits after the point, as the
// logger's display shows it ("20.50", where a plain number gives 20.5).
Json FixedNumber(long double value, int decimals);

// Compact JSON as Json::dump() writes it, but for FixedNumber's digits.
std::string WriteJson(const Json &json);

// The json record of a reading, for callers that add to it or gather records.
Json ReadingJson(const Reading &reading);

// Text as a JSON string, made valid UTF-8 first so that a dump never meets a bad byte.
Json JsonText(std::string_view text);

// A csv field: valid UTF-8, quoted per RFC 4180 when it needs to be.
std::string CsvField(std::string_view field);

// Text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace korvex::reader
