// korvex watch --mqtt --store: the store is the broker's outbox. Simulated
// loggers on ptys, a real mosquitto that hangs, stops and starts again, a
// watch killed and started again meanwhile, and a durable QoS 1 subscriber
// that must end up with every reading the store holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <signal.h>

#include <map>
#include <set>
#include <thread>

#include "store/store.h"
#include "tests/mqtt/broker.h"
#include "tests/mqtt/korvex_watch.h"

namespace {

using namespace std::chrono_literals;
using korvex::sim::Behaviour;
using korvex::sim::Fault;
using korvex::sim::LoggerSim;
using korvex::testing::Broker;
using korvex::testing::Korvex;
using korvex::testing::PayloadsOn;
using korvex::testing::Received;
using korvex::testing::Subscriber;
using korvex::testing::TempDir;
using korvex::testing::TopicOf;
using Clock = std::chrono::steady_clock;

constexpr int kBacklogRate = 10;  // readings a second; a few seconds of backlog at 0.2 s
const std::string kInterval = "0.2";

std::string Timestamp(const std::string &payload) { return nlohmann::json::parse(payload).at("timestamp"); }

// The timestamps of `payloads` as they first arrived.
std::vector<std::string> FirstArrivals(const std::vector<std::string> &payloads) {
    std::vector<std::string> first;
    std::set<std::string> seen;
    for (const std::string &payload : payloads)
        if (seen.insert(Timestamp(payload)).second) first.push_back(Timestamp(payload));
    return first;
}

std::map<std::string, std::size_t> StoredPerPort(const std::filesystem::path &file) {
    korvex::store::Store store(file, korvex::store::Store::Mode::Read);
    korvex::store::Query raw;
    raw.resolution = korvex::store::Resolution::Raw;
    std::map<std::string, std::size_t> counts;
    for (const auto &reading : store.Find(raw).readings) ++counts[reading.port];
    return counts;
}

bool WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
    for (const auto until = Clock::now() + timeout; Clock::now() < until; std::this_thread::sleep_for(50ms))
        if (done()) return true;
    return false;
}

class KorvexForward : public ::testing::Test {
protected:
    std::vector<std::string> WatchArgs() const {
        return {"watch", good_.DevicePath(), failing_.DevicePath(), "--interval", kInterval, "--format", "json",
                "--store", store_.string(), "--mqtt", broker_.Url("site"), "--mqtt-client-id", "korvex-site",
                "--mqtt-backlog-rate", std::to_string(kBacklogRate)};
    }

    TempDir dir_;
    LoggerSim good_;
    LoggerSim failing_{Behaviour{.fault = Fault::BadChecksum}};  // failed reads go out too
    Broker broker_;
    std::filesystem::path store_ = dir_.Path() / "site.db";
};

TEST_F(KorvexForward, EveryStoredReadingArrivesThroughOutagesAndARestart) {
    Subscriber subscriber(broker_, "site/#");
    auto first = std::make_unique<Korvex>(dir_, WatchArgs(), std::vector<std::string>{}, "first-");
    ASSERT_TRUE(first->WaitForLines(6)) << first->Err();

    // A hung broker: its connections stay open, and it catches up once it goes on.
    broker_.Pause();
    std::this_thread::sleep_for(3s);
    broker_.Resume();

    // Stopped, and the watch killed and started again while it is away.
    broker_.Stop();
    const std::size_t beforeOutage = first->OutLines().size();
    ASSERT_TRUE(first->WaitForLines(beforeOutage + 30)) << first->Err();
    first->Signal(SIGKILL);
    first->Wait();
    const std::vector<std::string> firstLines = first->OutLines();
    Korvex second(dir_, WatchArgs(), {}, "second-");
    ASSERT_TRUE(second.WaitForLines(10)) << second.Err();
    broker_.Start();

    // The readings of the first run that the broker had not acknowledged are the backlog.
    ASSERT_TRUE(WaitUntil([&] { return second.Err().find("connected again") != std::string::npos; }, 60s))
        << second.Err();
    const auto back = Clock::now();
    const std::string secondStart = Timestamp(second.OutLines().front());
    const auto firstRunArrived = [&] {
        std::size_t arrived = 0;
        for (const LoggerSim *logger : {&good_, &failing_})
            for (const std::string &timestamp : FirstArrivals(subscriber.Payloads(TopicOf(*logger))))
                if (timestamp < secondStart) ++arrived;
        return arrived;
    };
    const std::size_t arrivedWhenBack = firstRunArrived();
    const std::size_t firstRunStored = [&] {
        std::size_t stored = 0;
        for (const std::string &line : firstLines) stored += Timestamp(line) < secondStart;
        return stored;
    }();
    ASSERT_TRUE(WaitUntil([&] { return firstRunArrived() >= firstRunStored; }, 60s)) << second.Err();
    const double drainSeconds = std::chrono::duration<double>(Clock::now() - back).count();
    const std::size_t backlog = firstRunStored - std::min(firstRunStored, arrivedWhenBack);

    second.Signal(SIGTERM);
    EXPECT_EQ(second.Wait(), 1) << second.Err();  // the failing logger
    EXPECT_EQ(second.Err().find("unsent"), std::string::npos) << second.Err();

    // Every reading stored arrived, once at least, each as it was shown.
    const std::map<std::string, std::size_t> stored = StoredPerPort(store_);
    ASSERT_EQ(stored.size(), 2u);
    const auto allArrived = [&](const std::vector<Received> &messages) {
        for (const LoggerSim *logger : {&good_, &failing_})
            if (FirstArrivals(PayloadsOn(messages, TopicOf(*logger))).size() < stored.at(logger->DevicePath()))
                return false;
        return true;
    };
    ASSERT_TRUE(subscriber.WaitFor(allArrived, 20s));
    std::vector<std::string> shown = firstLines;
    for (const std::string &line : second.OutLines()) shown.push_back(line);
    std::set<std::string> payloads;
    for (const Received &message : subscriber.Messages()) payloads.insert(message.payload);
    for (const std::string &line : shown) EXPECT_TRUE(payloads.contains(line)) << line;

    // In order per logger within each run: the backlog goes oldest first.
    for (const LoggerSim *logger : {&good_, &failing_}) {
        const std::vector<std::string> arrivals = FirstArrivals(subscriber.Payloads(TopicOf(*logger)));
        EXPECT_EQ(arrivals.size(), stored.at(logger->DevicePath())) << "no reading that was not stored";
        std::vector<std::string> firstRun, secondRun;
        for (const std::string &timestamp : arrivals) (timestamp < secondStart ? firstRun : secondRun).push_back(timestamp);
        EXPECT_TRUE(std::ranges::is_sorted(firstRun));
        EXPECT_TRUE(std::ranges::is_sorted(secondRun));
    }

    korvex::store::Store store(store_, korvex::store::Store::Mode::Read);
    EXPECT_EQ(store.Summarize().unsentMessages, 0) << "all marked sent";

    // Not faster than the rate (a tenth of a second's worth may go at once),
    // and not slower than a tenfold.
    ASSERT_GT(backlog, 20u) << "too short a backlog to time";
    const double nominal = static_cast<double>(backlog) / kBacklogRate;
    EXPECT_GE(drainSeconds, nominal * 0.8) << backlog << " readings";
    EXPECT_LE(drainSeconds, nominal * 10) << backlog << " readings";
    std::printf("korvex forward: backlog of %zu readings drained in %.1f s at %d a second\n", backlog, drainSeconds,
                kBacklogRate);
}

TEST_F(KorvexForward, ABacklogRateNeedsAStore) {
    Korvex korvex(dir_, {"watch", good_.DevicePath(), "--interval", kInterval, "--mqtt", broker_.Url("site"),
                         "--mqtt-backlog-rate", "5"});
    EXPECT_EQ(korvex.Wait(), 2);
    EXPECT_NE(korvex.Err().find("--mqtt-backlog-rate needs --store"), std::string::npos) << korvex.Err();
}

}  // namespace
