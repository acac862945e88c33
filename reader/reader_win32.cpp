/*
 * Runs tasks on Win32 threads and writes local times with their UTC offset, which is worked out as
 * the local clock reading minus the UTC one, both in FILETIME ticks.
 */
#include "reader/reader_platform.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace korvex::reader {
namespace {

// FILETIME counts 100 ns ticks from 1601-01-01 UTC.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;
// 1970-01-01 in these ticks: 11'644'473'600 seconds after 1601, times 10'000'000.
constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;

FILETIME FileTimeOf(std::int64_t ticks) {
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
}

// Reads the fields as if they were UTC, so a local time gives the ticks its clock face shows;
// LocalTimestamp needs just that for the difference.
std::int64_t TicksOf(const SYSTEMTIME &time) {
    FILETIME file{};
    SystemTimeToFileTime(&time, &file);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime);
}

struct Task {
    const std::function<void(std::size_t)> *task;
    std::size_t index;
};

DWORD WINAPI RunTask(void *parameter) {
    const Task &task = *static_cast<const Task *>(parameter);
    (*task.task)(task.index);
    return 0;
}

}  // namespace

// The compilers here have no std::thread for Windows; Win32 threads serve.
void RunConcurrently(std::size_t count, const std::function<void(std::size_t)> &task) {
    // Full size from the start: the threads hold pointers to these elements, which growing the
    // vector would move.
    std::vector<Task> tasks(count);
    std::vector<HANDLE> workers;
    workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        tasks[i] = {&task, i};
        HANDLE worker = CreateThread(nullptr, 0, RunTask, &tasks[i], 0, nullptr);
        // Only this task runs here; the next one tries for a thread again.
        if (worker == nullptr) {
            task(i);  // no more threads: this one here
            continue;
        }
        workers.push_back(worker);
    }
    for (HANDLE worker : workers) {
        WaitForSingleObject(worker, INFINITE);
        CloseHandle(worker);
    }
}

std::string LocalTimestamp(std::chrono::system_clock::time_point time) {
    const std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
    const std::int64_t utcTicks = kUnixEpochTicks + seconds * kTicksPerSecond;
    const FILETIME utcFile = FileTimeOf(utcTicks);
    SYSTEMTIME utc{}, local{};
    FileTimeToSystemTime(&utcFile, &utc);
    // Without a time zone to go by, UTC is the truthful answer: it is shown with +00:00.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
    // 16:03:59 local against 14:03:59 UTC is 72'000'000'000 ticks, or 120 minutes: +02:00.
    const auto offsetMinutes = static_cast<int>((TicksOf(local) - utcTicks) / kTicksPerMinute);
    char text[40];
    // The sign is written apart from the hours because -30 / 60 is 0 and would lose it: -30
    // minutes gives -00:30.
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u%c%02d:%02d", local.wYear, local.wMonth,
                  local.wDay, local.wHour, local.wMinute, local.wSecond, offsetMinutes < 0 ? '-' : '+',
                  std::abs(offsetMinutes) / 60, std::abs(offsetMinutes) % 60);
    return text;
}

}  // namespace korvex::reader
