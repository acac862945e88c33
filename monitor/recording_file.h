// Recorded runs: the csv the monitor writes (korvex's csv output, through
// the reading engine's formatting and appending output) and reading a csv or
// json-lines recording back.
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "monitor/logger_record.h"
#include "reader/output_file.h"

namespace korvex::monitor {

// Reads a csv (by its header) or json-lines recording. Throws
// std::runtime_error naming the file and line of the first fault.
std::vector<LoggerRecord> ReadRecording(const QString &path);

// Appends records to a csv file: the header only when the file is empty,
// each record flushed at once. Failures come back as a sentence.
class CsvRecorder {
public:
    // Each returns an empty text on success.
    QString Open(const QString &path);
    QString Write(const LoggerRecord &record);
    QString Close();
    bool IsOpen() const { return output_.has_value(); }

private:
    QString Failure(const reader::OutputError &error) const;

    std::optional<reader::Output> output_;
    QString path_;
};

}  // namespace korvex::monitor
