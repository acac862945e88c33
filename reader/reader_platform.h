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

// Why the port `name` cannot be opened, found without opening it: "the
// device does not exist", "permission denied: ...", "busy: held by process
// 4711 (minicom)", "not a terminal: ...". Empty when the system shows no reason.
std::string WhyOpenFails(const std::string &name);

// The processes that hold the port `name` open now, e.g. "4711 (minicom)",
// as far as this user can see them; empty when none is seen.
std::string HeldBy(const std::string &name);

}  // namespace korvex::reader
