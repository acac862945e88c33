// Recorded runs: csv (korvex --format csv, the monitor's recordings) and json
// lines (korvex --format json) read back one reading at a time, and readings
// appended to a csv recording.
//
// A csv gives one row per channel. Rows of one port with the same timestamp
// are one reading, of the one to three channels they give; in a file timed to
// the second, a channel that comes again also starts the next reading, so
// that two reads within one second stay two.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "reader/output_file.h"
#include "reader/reading.h"
#include "reader/record_format.h"

namespace korvex::reader {

// A fault in a recording: "SOURCE line N: what".
class RecordingError : public std::runtime_error {
public:
    RecordingError(const std::string &source, std::size_t line, const std::string &what);
    std::size_t Line() const { return line_; }

private:
    std::size_t line_;
};

// A fault in one json record: what is wrong with it.
struct JsonRecordError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One json record as `korvex --format json` writes it, with the logger's
// name and location and each channel's calibration when the record gives
// them; the port's id is left empty for the caller. Throws JsonRecordError.
Reading ReadingOfJsonRecord(const Json &record);

class RecordingReader {
public:
    // Reads csv (by its header) or json lines (a '{' first) from `input`;
    // `source` names it in errors, e.g. the file's name.
    RecordingReader(std::istream &input, std::string source);

    // The next reading, or nothing at the end. Throws RecordingError.
    std::optional<Reading> Next();

private:
    struct CsvRow {
        std::size_t line;  // where it starts, counting from 1
        std::vector<std::string> fields;
    };
    // Where each field is in a csv row, from its header.
    struct CsvColumns {
        std::size_t count = 0;
        std::optional<std::size_t> time, port, channel, raw, result, error;
    };
    // A reading of one row's channel, and whether the row was timed to the second only.
    struct RowReading {
        Reading reading;
        bool toTheSecond;
    };

    bool NextCsvRow(CsvRow &row);
    void ReadCsvHeader();
    RowReading ReadingOfRow(const CsvRow &row);
    bool Continues(const RowReading &row) const;
    std::optional<Reading> NextFromCsv();
    std::optional<Reading> NextFromJson();
    [[noreturn]] void Fail(std::size_t line, const std::string &what) const;
    // The stable id of a recorded port, from its name alone.
    const std::string &IdOf(const std::string &port);

    std::istream &input_;
    std::string source_;
    std::size_t line_ = 1;  // of the next character
    bool json_ = false;
    CsvColumns columns_;
    std::map<std::string, std::string> ids_;
    std::optional<Reading> pending_;  // csv: the reading whose rows are being gathered
    bool pendingToTheSecond_ = false;
};

// Hands each reading of the recording at `path` to `take` as it is read.
// Throws std::runtime_error when it cannot be read, RecordingError on a
// fault in it (after the readings before the fault).
void ReadRecording(const std::filesystem::path &path, const std::function<void(const Reading &)> &take);
// Every reading of the recording at `path`; throws as above.
std::vector<Reading> ReadRecording(const std::filesystem::path &path);

// A csv recording appended to: the header only when the file is empty, each
// reading flushed at once. Failures throw OutputError("PATH: reason").
class CsvRecording {
public:
    explicit CsvRecording(const std::string &path);
    void Write(const Reading &reading);
    void Close();

private:
    void NamingTheFile(const std::function<void()> &write);

    std::string path_;
    Output output_;
};

}  // namespace korvex::reader
