// What the reading engine needs from the operating system. One file per
// platform implements it: reader_posix.cpp, reader_win32.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace korvex::reader {

// Runs task(0) .. task(count - 1) each on a thread of its own and returns
// when all have finished. Where no further thread can be started, the
// remaining tasks run one after another on the calling thread.
void RunConcurrently(std::size_t count, const std::function<void(std::size_t)> &task);

// Local time in ISO 8601 with the offset from UTC, e.g. 2024-05-01T14:03:59+02:00.
std::string LocalTimestamp(std::chrono::system_clock::time_point time);

}  // namespace korvex::reader
