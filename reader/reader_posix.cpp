/*
 * Runs tasks on std::threads and writes local times with their UTC offset through the C library;
 * the two functions share no state.
 */
#include "reader/reader_platform.h"

#include <ctime>
#include <system_error>
#include <thread>
#include <vector>

namespace korvex::reader {

void RunConcurrently(std::size_t count, const std::function<void(std::size_t)> &task) {
    std::vector<std::thread> workers;
    workers.reserve(count);
    // Declared outside the try: when a thread fails to start, next still names its task, so the
    // catch resumes there and no task is skipped or run twice.
    std::size_t next = 0;
    try {
        for (; next < count; ++next) workers.emplace_back(task, next);
    } catch (const std::system_error &) {
        for (; next < count; ++next) task(next);  // no more threads: the rest in turn
    }
    for (std::thread &worker : workers) worker.join();
}

std::string LocalTimestamp(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char dateTime[32], offset[8];
    std::strftime(dateTime, sizeof dateTime, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(offset, sizeof offset, "%z", &local);
    // strftime gives +0200; ISO 8601's extended form wants +02:00.
    const std::string_view zone(offset);
    // +0200 is cut after three characters into +02 and 00.
    return std::string(dateTime) + std::string(zone.substr(0, 3)) + ':' + std::string(zone.substr(3));
}

}  // namespace korvex::reader
