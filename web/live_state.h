// What the web face knows of each logger: its latest reading, when it last
// answered, its failed reads by result, and its reads of the last hour for
// the page's charts. Fed by the reading loop; read by request threads.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alarm/alarm_engine.h"
#include "protocol/channel_types.h"
#include "reader/reading.h"

namespace korvex::web {

using reader::Reading;
using reader::ReadingTime;


// How a logger's latest read went, as the page and the metrics tell it.
enum class LoggerCondition {
    Reading,       // it answered
    NotAnswering,  // the port is open but the logger gave no usable reply
    Reconnecting,  // the port could not be opened or went away; it is opened again at each read
};

LoggerCondition ConditionOf(const Reading &reading);
// "reading", "not answering", "reconnecting".
std::string_view ConditionName(LoggerCondition condition);

// One logger as its reads so far left it.
struct LoggerView {
    Reading latest;
    std::optional<ReadingTime> lastAnswer;           // the latest read that succeeded
    std::map<std::int32_t, std::uint64_t> failures;  // failed reads by result code
};

// A read kept for the charts: small, so that an hour of many loggers fits.
struct RecentRead {
    ReadingTime time;
    std::int32_t result = 0;
    std::array<std::int16_t, 3> raw{};  // channel k's reading when result is 0
};

struct RecentSeries {
    std::string port;
    std::string portId;
    std::string name;                        // from the site file; empty: none
    std::vector<std::int32_t> channelTypes;  // of the latest reading
    std::vector<std::optional<reader::Calibration>> calibrations;  // of the latest reading, per channel
    std::vector<RecentRead> reads;           // oldest first
};

struct RecentLimits {
    std::chrono::milliseconds span{std::chrono::hours(1)};
    std::size_t readsPerLogger = 7200;  // bounds memory at short intervals; the span then shrinks
};

class LiveState {
public:
    explicit LiveState(RecentLimits limits = {});

    void Take(const Reading &reading);
    // Forgets every logger whose port id is not among `portIds` (a site file
    // no longer lists it), so that the page and the metrics stop showing it.
    void Keep(const std::vector<std::string> &portIds);

    // Every alarm rule's status, in place of the last ones.
    void TakeAlarms(std::vector<alarm::Status> alarms);

    // In the order the loggers were first seen.
    std::vector<LoggerView> Loggers() const;
    std::vector<alarm::Status> Alarms() const;
    // Every logger's reads within the span, or only the logger whose port or
    // port id is `port`.
    std::vector<RecentSeries> Recent(std::optional<std::string_view> port = std::nullopt) const;

private:
    struct Logger {
        LoggerView view;
        std::deque<RecentRead> recent;
    };
    Logger &Find(const Reading &reading);
    void Remember(Logger &logger, const Reading &reading);

    RecentLimits limits_;
    mutable std::mutex mutex_;
    std::vector<Logger> loggers_;
    std::vector<alarm::Status> alarms_;
    std::map<std::string, std::size_t, std::less<>> indexById_;
};

}  // namespace korvex::web
