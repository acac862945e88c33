/*
 * Runs one thread per port that opens the line when needed, reads it and hands the reading to the
 * handler, until stopped. Add reserves a slot and starts a Poller on it; Remove only raises the
 * stop flag, and the thread closes its line and gives the slot back itself. The ended Poller stays
 * in the list until a later Add or the destructor joins it. The owner's mutex_ guards list and
 * slots; it may be held while taking a poller's mutex, never the other way round.
 */
#include "monitor/acquisition.h"

#include <algorithm>

#include "reader/result_text.h"

namespace korvex::monitor {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

bool NeedsReconnect(const reader::Reading &reading) {
    // Only an open gives -1 .. -5 here: exchanges run on open slots only.
    const bool openFailed = reading.result <= KORVEX_SLOT_STATE && reading.result >= KORVEX_TIMEOUTS;
    return openFailed || reader::LineGone(reading.result);
}

// One logger: opens its port, reads it every interval, reopens it when the
// line went away. Its thread ends when asked to stop.
class Acquisition::Poller {
public:
    Poller(Acquisition &owner, LoggerSetup setup, std::int32_t slot)
        : owner_(owner), setup_(std::move(setup)), line_(setup_.port.toStdString(), slot),
          thread_([this] { Run(); }) {}
    // Must not run on the poller's own thread, nor under the owner's mutex_: Run takes that mutex
    // in ReleaseSlot before it ends, so the join would never return.
    ~Poller() {
        RequestStop();
        thread_.join();
    }

    const QString &Port() const { return setup_.port; }
    bool Finished() const { return finished_; }
    bool Stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }
    void RequestStop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
    }

private:
    // Sleeps until `until` or a stop request; false on the latter.
    bool WaitUntil(Clock::time_point until) {
        std::unique_lock lock(mutex_);
        // The flag is tested before sleeping, so a stop requested earlier is not missed. A time
        // already past returns at once, which makes the first read immediate.
        return !wake_.wait_until(lock, until, [this] { return stopping_; });
    }

    void Run() {
        for (auto next = Clock::now(); WaitUntil(next);) {
            const std::optional<reader::Reading> reading = ReadOnce();
            if (!reading || Stopping()) break;
            owner_.handler_(*reading);
            // Counted from the planned start, so read time does not add up. With 1000 ms, a read
            // of 300 ms is followed by one at 1000; after a read of 2500 ms the next starts at
            // 2500, and the missed ones are not made up.
            next = std::max(next + std::chrono::milliseconds(owner_.intervalMs_.load()), Clock::now());
        }
        // The line is closed before its slot is released, so a new poller cannot get a slot still
        // in use. The finished mark comes last, when joining hardly waits.
        line_.Close();
        owner_.ReleaseSlot(line_.Slot());
        finished_ = true;
    }

    // A port that could not be opened or whose line went away is closed, and
    // so opened again at the next read. Nothing when asked to stop meanwhile.
    std::optional<reader::Reading> ReadOnce() {
        if (!line_.IsOpen()) {
            const std::int32_t result = line_.Open();
            if (!line_.IsOpen())
                return line_.WithoutValues(setup_.channelTypes, result,
                                           std::string(reader::ResultSentence(reader::LibraryCall::Open, result)));
        }
        // Pauses within a read sleep on the same condition as the interval, so a stop request cuts
        // them short.
        return line_.Read(setup_.channelTypes,
                          [this](std::chrono::milliseconds pause) { return WaitUntil(Clock::now() + pause); });
    }

    Acquisition &owner_;
    const LoggerSetup setup_;
    reader::LoggerLine line_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<bool> finished_{false};
    // Declared last because the thread starts in the constructor and uses the members above.
    std::thread thread_;
};

Acquisition::Acquisition(ReadingHandler handler) : handler_(std::move(handler)) {}

Acquisition::~Acquisition() {
    std::list<std::unique_ptr<Poller>> pollers;
    {
        std::lock_guard lock(mutex_);
        pollers.swap(pollers_);
    }
    // All are asked to stop before the first join, so they wind down together rather than one
    // after another.
    for (auto &poller : pollers) poller->RequestStop();
    pollers.clear();  // joins
}

bool Acquisition::Add(const LoggerSetup &setup) {
    JoinFinished();
    std::int32_t slot = -1;
    {
        std::lock_guard lock(mutex_);
        // A poller that is stopping does not count, so a removed port can be added again at once.
        // It gets another slot while the old thread still holds its own.
        const bool known = std::ranges::any_of(pollers_, [&](const auto &poller) {
            return poller->Port() == setup.port && !poller->Stopping();
        });
        if (known) return false;
        for (std::size_t i = 0; i < slotsInUse_.size() && slot < 0; ++i)
            if (!slotsInUse_[i]) slot = static_cast<std::int32_t>(i);
        if (slot < 0) return false;
        slotsInUse_.set(static_cast<std::size_t>(slot));
    }
    // The thread starts here, so the handler may be called before Add returns.
    auto poller = std::make_unique<Poller>(*this, setup, slot);
    std::lock_guard lock(mutex_);
    pollers_.push_back(std::move(poller));
    return true;
}

void Acquisition::Remove(const QString &port) {
    std::lock_guard lock(mutex_);
    for (auto &poller : pollers_)
        if (poller->Port() == port) poller->RequestStop();
}

void Acquisition::SetInterval(std::chrono::milliseconds interval) { intervalMs_ = interval.count(); }

void Acquisition::ReleaseSlot(std::int32_t slot) {
    std::lock_guard lock(mutex_);
    slotsInUse_.reset(static_cast<std::size_t>(slot));
}

void Acquisition::JoinFinished() {
    std::list<std::unique_ptr<Poller>> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto poller = pollers_.begin(); poller != pollers_.end();) {
            // The iterator moves on before the splice, which takes the current node into the other
            // list. The joins happen when that list is destroyed, after the lock is released.
            const auto current = poller++;
            if ((*current)->Finished()) finished.splice(finished.end(), pollers_, current);
        }
    }
}

}  // namespace korvex::monitor
