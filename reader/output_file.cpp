#include "reader/output_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace korvex::reader {
namespace {

int KeepOpen(std::FILE *) { return 0; }

}  // namespace

Output::Output(std::FILE *file, FileCloser closer, bool appending) : file_(file, closer), appending_(appending) {}

Output Output::StandardOutput() { return Output(stdout, KeepOpen, false); }

Output Output::AppendingTo(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "a");
    if (file == nullptr) throw std::runtime_error(path + ": " + std::strerror(errno));
    return Output(file, std::fclose, true);
}

bool Output::Fail() {
    if (error_.empty()) error_ = std::strerror(errno != 0 ? errno : EIO);
    return false;
}

bool Output::Write(std::string_view text) {
    if (!error_.empty() || !file_) return false;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size()) return Fail();
    if (std::fflush(file_.get()) != 0) return Fail();
    return true;
}

bool Output::WriteHeader(OutputFormat format) {
    if (format != OutputFormat::Csv) return true;
    if (appending_) {
        // In append mode the position is the end once something was written;
        // look at the size itself.
        if (std::fseek(file_.get(), 0, SEEK_END) != 0) return Fail();
        const long size = std::ftell(file_.get());
        if (size < 0) return Fail();
        if (size > 0) return true;
    }
    return Write(kCsvHeader);
}

bool Output::Close() {
    if (!error_.empty()) return false;
    if (!file_) return true;
    errno = 0;
    if (std::fflush(file_.get()) != 0) return Fail();
    if (file_.get_deleter()(file_.release()) != 0) return Fail();
    return true;
}

}  // namespace korvex::reader
