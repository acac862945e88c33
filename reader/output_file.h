// Where records are written: standard output or a file appended to. Every
// write is flushed at once, so a pipe or a file sees each read as it happens.
// A failure throws OutputError with the system's reason; after one, nothing
// more is written.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "reader/record_format.h"

namespace korvex::reader {

// "No space left on device", or "FILE: reason" for a file that cannot be opened.
struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Output {
public:
    static Output StandardOutput();
    // FILE opened for appending, created when missing.
    static Output AppendingTo(const std::string &path);

    // Writes and flushes `text`.
    void Write(std::string_view text);
    // Writes the csv header unless the output already has content (a file
    // appended to, not standard output).
    void WriteHeader(OutputFormat format);
    // Closes a file; standard output is only flushed.
    void Close();

private:
    using FileCloser = int (*)(std::FILE *);
    Output(std::FILE *file, FileCloser closer, bool appending);
    [[noreturn]] void Fail();

    std::unique_ptr<std::FILE, FileCloser> file_;
    bool appending_;
    std::optional<std::string> failure_;
};

}  // namespace korvex::reader
