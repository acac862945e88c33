/*
 * Holds the current picture of the loggers and alarms behind one mutex. Take files a reading under
 * its port id and updates the view and the recent reads in one locked step, while the const
 * getters return copies, so a caller works on a snapshot without holding the lock. Find and
 * Remember do not lock; they rely on Take holding the mutex. indexById_ maps a port id to a
 * position in loggers_, so the two must change together.
 */
#include "web/live_state.h"

#include <algorithm>

#include "reader/logger_line.h"

namespace korvex::web {

namespace {

// The results of an open that failed: the reading engine keeps trying to open the port.
bool OpenFailed(std::int32_t result) { return result <= KORVEX_SLOT_STATE && result >= KORVEX_TIMEOUTS; }

}  // namespace

LoggerCondition ConditionOf(const Reading &reading) {
    if (reading.Succeeded()) return LoggerCondition::Reading;
    return reader::LineGone(reading.result) || OpenFailed(reading.result) ? LoggerCondition::Reconnecting
                                                                         : LoggerCondition::NotAnswering;
}

std::string_view ConditionName(LoggerCondition condition) {
    switch (condition) {
        case LoggerCondition::Reading: return "reading";
        case LoggerCondition::NotAnswering: return "not answering";
        case LoggerCondition::Reconnecting: return "reconnecting";
    }
    return {};
}

LiveState::LiveState(RecentLimits limits) : limits_(limits) {}

LiveState::Logger &LiveState::Find(const Reading &reading) {
    // A new id is given the position that the emplace_back below then fills: with two loggers
    // held, it maps to 2. The returned reference holds only until loggers_ next grows or is
    // replaced.
    const auto [found, added] = indexById_.try_emplace(reading.portId, loggers_.size());
    if (added) loggers_.emplace_back();
    return loggers_[found->second];
}

void LiveState::Remember(Logger &logger, const Reading &reading) {
    RecentRead read{reading.time, reading.result, {}};
    // A failed read leaves raw at zeros, so readers must look at result before they use it.
    // Channels beyond the array's three are not kept.
    if (reading.Succeeded())
        for (std::size_t k = 0; k < std::min(read.raw.size(), reading.channels.size()); ++k)
            read.raw[k] = reading.channels[k].raw.value_or(0);
    logger.recent.push_back(read);
    // Age counts back from this reading's time, not from the clock. Whichever limit is tighter
    // wins: with the defaults and a read every 100 ms, 7200 reads cover 12 minutes, not the hour.
    const ReadingTime oldest = reading.time - limits_.span;
    while (!logger.recent.empty() &&
           (logger.recent.size() > limits_.readsPerLogger || logger.recent.front().time < oldest))
        logger.recent.pop_front();
}

void LiveState::Take(const Reading &reading) {
    const std::lock_guard lock(mutex_);
    Logger &logger = Find(reading);
    // Find leaves a new logger's view empty; this assignment gives it the port id that Keep and
    // Recent compare.
    logger.view.latest = reading;
    if (reading.Succeeded()) logger.view.lastAnswer = reading.time;
    else ++logger.view.failures[reading.result];
    Remember(logger, reading);
}

void LiveState::Keep(const std::vector<std::string> &portIds) {
    const std::lock_guard lock(mutex_);
    std::vector<Logger> kept;
    std::map<std::string, std::size_t, std::less<>> index;
    for (Logger &logger : loggers_) {
        const std::string &id = logger.view.latest.portId;
        if (std::ranges::find(portIds, id) == portIds.end()) continue;
        // This must come before the move below, since id refers into the logger being moved.
        // Positions are counted anew because they shift: of a, b and c without b, c goes from 2 to
        // 1.
        index.emplace(id, kept.size());
        kept.push_back(std::move(logger));
    }
    loggers_ = std::move(kept);
    indexById_ = std::move(index);
}

std::vector<LoggerView> LiveState::Loggers() const {
    const std::lock_guard lock(mutex_);
    std::vector<LoggerView> views;
    views.reserve(loggers_.size());
    for (const Logger &logger : loggers_) views.push_back(logger.view);
    return views;
}

void LiveState::TakeAlarms(std::vector<alarm::Status> alarms) {
    const std::lock_guard lock(mutex_);
    alarms_ = std::move(alarms);
}

std::vector<alarm::Status> LiveState::Alarms() const {
    const std::lock_guard lock(mutex_);
    return alarms_;
}

std::vector<RecentSeries> LiveState::Recent(std::optional<std::string_view> port) const {
    const std::lock_guard lock(mutex_);
    std::vector<RecentSeries> series;
    for (const Logger &logger : loggers_) {
        const Reading &latest = logger.view.latest;
        if (port && *port != latest.port && *port != latest.portId) continue;
        RecentSeries &one = series.emplace_back();
        one.port = latest.port;
        one.portId = latest.portId;
        one.name = latest.name;
        // Both lists are filled in step, so index k of either one belongs to raw[k] of a read.
        for (const reader::ChannelReading &channel : latest.channels) {
            one.channelTypes.push_back(channel.type);
            one.calibrations.push_back(channel.calibration);
        }
        one.reads.assign(logger.recent.begin(), logger.recent.end());
    }
    return series;
}

}  // namespace korvex::web
