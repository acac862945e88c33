// Temporary folders and files for tests, and waiting for a condition.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace korvex::testing {

// A fresh folder under the system's temporary folder, removed with
// everything in it when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &Path() const { return path_; }
    // Writes `content` to the file `name` in the folder; its path.
    std::filesystem::path Write(const std::string &name, const std::string &content) const;

private:
    std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read.
std::string FileText(const std::filesystem::path &file);

// Polls `condition` every 50 ms until it holds (true) or `timeout` passes (false).
bool WaitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout);

}  // namespace korvex::testing
