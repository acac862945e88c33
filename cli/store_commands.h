// What korvex does with a store beside reading loggers: history, import and
// store-info. Failures throw: store::StoreError and reader::RecordingError
// with a sentence naming the file (and line), reader::OutputError for output
// that could not be written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "reader/output_file.h"
#include "reader/reading.h"
#include "reader/record_format.h"
#include "store/store.h"

namespace korvex::cli {

struct HistoryRequest {
    std::string store;
    store::Query query;
    reader::OutputFormat format = reader::OutputFormat::Text;
};

// Raw readings as `read` prints them; rollups as the records below.
//   csv: kRollupCsvHeader, then one row per rollup and channel
//   json: {"start":"...","end":"...","port":"...","reads":60,"failed":0,
//          "channels":[{"channel":"p","min":1001.2,"mean":1002.13,"max":1003.4,
//                       "unit":"mbar","min_raw":10012,"max_raw":10034}]}
void PrintHistory(const HistoryRequest &request, reader::Output &output);

inline constexpr std::string_view kRollupCsvHeader =
    "start,end,port,channel,min,mean,max,unit,min_raw,max_raw,reads,failed\n";

struct ImportedFile {
    std::string recording;
    std::size_t readings = 0;  // new ones; a reading stored already is not counted
};

// Each recording in one transaction of its own: a broken line stops the
// import with the file and line named, and nothing of that file is stored.
// Returns how many new readings came from the files before it.
std::vector<ImportedFile> ImportRecordings(const std::string &store, const std::vector<std::string> &recordings);

// Loggers, spans, counts, size and retention, for people.
std::string StoreInfoText(const std::string &store);

// 90d, 12h, 30m, 45s: the largest unit that gives a whole number.
std::string DurationText(std::chrono::milliseconds duration);

}  // namespace korvex::cli
