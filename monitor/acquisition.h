// Reads the loggers the monitor watches, each on a thread of its own, so
// that a logger that times out neither holds up the others nor the window.
#pragma once

#include <QString>

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "monitor/logger_record.h"

namespace korvex::monitor {

struct LoggerSetup {
    QString port;
    std::array<std::int32_t, 3> channelTypes;
};

// Whether a failed read means the port must be opened again: the line went
// away, or the port could not be opened at all.
bool NeedsReconnect(const LoggerRecord &record);

class Acquisition {
public:
    static constexpr std::chrono::milliseconds kDefaultInterval{1000};
    // Called on a reading thread, once per logger and read.
    using RecordHandler = std::function<void(const LoggerRecord &)>;

    explicit Acquisition(RecordHandler handler);
    ~Acquisition();
    Acquisition(const Acquisition &) = delete;
    Acquisition &operator=(const Acquisition &) = delete;

    // Starts reading `setup.port` at once; false when it is read already or
    // every port slot of the library is taken.
    bool Add(const LoggerSetup &setup);
    // Stops reading the port without waiting for a read in progress; no
    // record of it is handed over afterwards.
    void Remove(const QString &port);
    // Start to start; applies from each logger's next read on.
    void SetInterval(std::chrono::milliseconds interval);

private:
    class Poller;
    std::optional<std::int32_t> TakeSlot();
    void ReleaseSlot(std::int32_t slot);
    void JoinFinished();

    RecordHandler handler_;
    std::atomic<std::int64_t> intervalMs_{kDefaultInterval.count()};
    std::mutex mutex_;
    std::bitset<256> slotsInUse_;
    std::list<std::unique_ptr<Poller>> pollers_;
};

}  // namespace korvex::monitor
