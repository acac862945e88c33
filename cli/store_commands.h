// The commands on a store, one file each: history, import and store-info.
// Each Run returns the exit status. Failures throw: store::StoreError and
// reader::RecordingError with a sentence naming the file (and line),
// reader::OutputError for output that could not be written.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "reader/output_file.h"
#include "reader/record_format.h"
#include "store/store.h"

namespace korvex::cli {

struct HistoryRequest {
    std::string store;
    store::Query query;
    reader::OutputFormat format = reader::OutputFormat::Text;
    bool alarms = false;  // the alarm history in place of readings
};

// Prints the request's records on standard output.
int RunHistory(const HistoryRequest &request);

// The records of store/history_records.h: raw readings as `read` prints
// them, rollups as FormatRollup does, alarms as FormatAlarm does.
void PrintHistory(const HistoryRequest &request, reader::Output &output);

// Imports the recordings and tells on stderr how many new readings each gave.
int RunImport(const std::string &store, const std::vector<std::string> &recordings);

struct ImportedFile {
    std::string recording;
    std::size_t readings = 0;  // new ones; a reading stored already is not counted
};

// Each recording in one transaction of its own: a broken line stops the
// import with the file and line named, and nothing of that file is stored.
// Returns how many new readings came from the files before it.
std::vector<ImportedFile> ImportRecordings(const std::string &store, const std::vector<std::string> &recordings);

// Prints StoreInfoText on standard output.
int RunStoreInfo(const std::string &store);

// Loggers, spans, counts, size and retention, for people.
std::string StoreInfoText(const std::string &store);

}  // namespace korvex::cli
