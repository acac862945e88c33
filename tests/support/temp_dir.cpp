/*
 * Gives tests uniquely named folders and polls conditions on the steady clock, which changes to
 * the system time do not affect.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace korvex::testing {

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so `pattern` holds the real name only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "korvex-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::Write(const std::string &name, const std::string &content) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream written(file);
    // Closing flushes the buffer, so a write that fails only then is noticed too.
    if (!(written << content) || (written.close(), !written)) throw std::runtime_error("cannot write " + file.string());
    return file;
}

std::string FileText(const std::filesystem::path &file) {
    std::ostringstream text;
    text << std::ifstream(file).rdbuf();
    return text.str();
}

bool WaitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout) {
    for (const auto until = std::chrono::steady_clock::now() + timeout;;
         std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
        // Checked before the deadline, so it runs at least once; with a timeout of 120 ms the last
        // check comes at about 150 ms.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > until) return false;
    }
}

}  // namespace korvex::testing
