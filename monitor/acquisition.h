// Reads the loggers the monitor watches, each on a thread of its own, so
// that a logger that times out neither holds up the others nor the window.
#pragma once

#include <QString>

#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "korvex_1.h"
#include "reader/logger_line.h"
#include "reader/reading.h"

namespace korvex::monitor {

struct LoggerSetup {
    QString port;
    reader::Channels channelTypes = {reader::kDefaultChannels.begin(), reader::kDefaultChannels.end()};
    QString name = {};  // from a site file; empty: the port is shown
    std::map<std::int32_t, reader::Calibration> calibrations = {};  // by channel type, from a site file
};

// Whether a failed read means the port must be opened again: the line went
// away, or the port could not be opened at all.
bool NeedsReconnect(const reader::Reading &reading);

class Acquisition {
public:
    // Start to start; the window and the command line offer this range.
    static constexpr std::chrono::milliseconds kDefaultInterval{1000};
    static constexpr std::chrono::milliseconds kShortestInterval{100};
    static constexpr std::chrono::milliseconds kLongestInterval{3600 * 1000};
    // Called on a reading thread, once per logger and read.
    using ReadingHandler = std::function<void(const reader::Reading &)>;

    explicit Acquisition(ReadingHandler handler);
    ~Acquisition();
    Acquisition(const Acquisition &) = delete;
    Acquisition &operator=(const Acquisition &) = delete;

    // Starts reading `setup.port` at once; false when it is read already or
    // every port slot of the library is taken.
    bool Add(const LoggerSetup &setup);
    // Stops reading the port without waiting for a read in progress; no
    // reading of it is handed over afterwards.
    void Remove(const QString &port);
    // Start to start; applies from each logger's next read on.
    void SetInterval(std::chrono::milliseconds interval);

private:
    class Poller;
    std::optional<std::int32_t> TakeSlot();
    void ReleaseSlot(std::int32_t slot);
    void JoinFinished();

    ReadingHandler handler_;
    std::atomic<std::int64_t> intervalMs_{kDefaultInterval.count()};
    std::mutex mutex_;
    std::bitset<KORVEX_SLOT_COUNT> slotsInUse_;
    std::list<std::unique_ptr<Poller>> pollers_;
};

}  // namespace korvex::monitor
