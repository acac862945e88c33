/*
 * Wraps a C stream whose deleter decides whether closing really closes it. Fail keeps the first
 * reason, and later calls of Write and Close throw that reason again without touching the stream.
 * WriteHeader belongs before the first record, since an appended file with content gets no header.
 */
#include "reader/output_file.h"

#include <cerrno>
#include <cstring>

namespace korvex::reader {
namespace {

int KeepOpen(std::FILE *) { return 0; }

}  // namespace

Output::Output(std::FILE *file, FileCloser closer, bool appending) : file_(file, closer), appending_(appending) {}

Output Output::StandardOutput() { return Output(stdout, KeepOpen, false); }

Output Output::AppendingTo(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "a");
    if (file == nullptr) throw OutputError(path + ": " + std::strerror(errno));
    return Output(file, std::fclose, true);
}

void Output::Fail() {
    if (!failure_) failure_ = std::strerror(errno != 0 ? errno : EIO);
    throw OutputError(*failure_);
}

void Output::Write(std::string_view text) {
    if (failure_ || !file_) Fail();
    // Clears an older errno, so that a failure which sets none is told as EIO.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size()) Fail();
    if (std::fflush(file_.get()) != 0) Fail();
}

void Output::WriteHeader(OutputFormat format) {
    if (format != OutputFormat::Csv) return;
    if (appending_) {
        // In append mode the position is the end once something was written;
        // look at the size itself.
        if (std::fseek(file_.get(), 0, SEEK_END) != 0) Fail();
        const long size = std::ftell(file_.get());
        if (size < 0) Fail();
        if (size > 0) return;
    }
    Write(kCsvHeader);
}

void Output::Close() {
    if (failure_) Fail();
    if (!file_) return;
    errno = 0;
    if (std::fflush(file_.get()) != 0) Fail();
    // Released first, so that the destructor cannot close the stream a second time, even when
    // fclose fails.
    if (file_.get_deleter()(file_.release()) != 0) Fail();
}

}  // namespace korvex::reader
