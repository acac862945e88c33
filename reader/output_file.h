// Where records are written: standard output or a file appended to. Every
// write is flushed at once, so a pipe or a file sees each read as it happens,
// and every failure is kept for the caller to report.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "reader/record_format.h"

namespace korvex::reader {

class Output {
public:
    static Output StandardOutput();
    // FILE opened for appending, created when missing. Throws
    // std::runtime_error("FILE: reason") when it cannot be opened.
    static Output AppendingTo(const std::string &path);

    // Writes and flushes `text`; false on failure, with Error() telling why
    // ("No space left on device"). After a failure nothing more is written.
    bool Write(std::string_view text);
    // Writes the csv header unless the output already has content (a file
    // appended to, not standard output).
    bool WriteHeader(OutputFormat format);
    // Closes a file; false when that fails. Standard output is only flushed.
    bool Close();
    const std::string &Error() const { return error_; }

private:
    using FileCloser = int (*)(std::FILE *);
    Output(std::FILE *file, FileCloser closer, bool appending);
    bool Fail();

    std::unique_ptr<std::FILE, FileCloser> file_;
    bool appending_;
    std::string error_;
};

}  // namespace korvex::reader
