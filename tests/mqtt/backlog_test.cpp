// The outbox's backlog without a broker: an outbox in memory, a clock the
// test moves, and the broker's acknowledgements played by the test.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mqtt/backlog.h"

namespace {

using namespace std::chrono_literals;
using korvex::mqtt::Backlog;
using korvex::mqtt::KeptMessage;

// Ids are the keys of an ordered map, so reading forward gives the oldest message first and the
// last key is the newest. A message leaves only through Sent; being handed out doesn't remove it.
class MemoryOutbox : public korvex::mqtt::Outbox {
public:
    // Ids start at 1, which leaves 0 free to mean that nothing is kept.
    explicit MemoryOutbox(std::int64_t count) {
        for (std::int64_t id = 1; id <= count; ++id) kept_[id] = {"t", std::to_string(id)};
    }
    std::int64_t NewestId() override { return kept_.empty() ? 0 : kept_.rbegin()->first; }
    std::vector<KeptMessage> Unsent(std::int64_t after, std::int64_t before, std::size_t count) override {
        // Counted even when the answer is empty, so a test can tell a question not asked from one
        // that found nothing.
        ++questions;
        std::vector<KeptMessage> messages;
        // Both bounds are exclusive: after 4 and before 8 gives 5, 6 and 7, fewer if `count` is
        // smaller.
        for (auto it = kept_.upper_bound(after); it != kept_.end() && it->first < before && messages.size() < count; ++it)
            messages.push_back({it->first, it->second});
        return messages;
    }
    void Sent(const std::vector<std::int64_t> &ids) override {
        for (const std::int64_t id : ids) kept_.erase(id);
    }
    std::int64_t Count() override { return static_cast<std::int64_t>(kept_.size()); }

    int questions = 0;

private:
    std::map<std::int64_t, korvex::mqtt::Message> kept_;
};

// Plays the publisher: hands out, numbers as the broker would, acknowledges
// the oldest `acks` in flight and marks them sent.
class Session {
public:
    Session(MemoryOutbox &outbox, double rate, std::size_t inFlightLimit) : outbox_(outbox), backlog_(outbox, rate, inFlightLimit) {}

    std::vector<std::int64_t> HandOut(std::int64_t floor) {
        std::vector<std::int64_t> ids;
        for (const KeptMessage &message : backlog_.HandOut(floor, now_)) {
            // Message ids run on across a lost connection while outbox ids stay: in the lost
            // connection test, outbox id 2 goes out first as message 2, then as message 4.
            backlog_.HandedOutAs(message.id, ++messageId_);
            inFlight_.push_back(messageId_);
            ids.push_back(message.id);
        }
        return ids;
    }
    // Asking for more than is in flight just empties the list, which the rate test relies on when
    // it passes 1000.
    void Acknowledge(std::size_t acks) {
        std::vector<std::int64_t> sent;
        for (; acks > 0 && !inFlight_.empty(); --acks, inFlight_.erase(inFlight_.begin()))
            sent.push_back(backlog_.Acknowledged(inFlight_.front()));
        outbox_.Sent(sent);
    }
    // The outbox is left alone here, so what was in flight is still there to be read again.
    void Lose() {
        backlog_.ConnectionLost();
        inFlight_.clear();
    }
    void Wait(Backlog::Clock::duration time) { now_ += time; }

private:
    MemoryOutbox &outbox_;
    Backlog backlog_;
    // Moves only in Wait, so no result depends on how fast the test runs.
    Backlog::Clock::time_point now_ = Backlog::Clock::time_point() + 1h;
    int messageId_ = 0;
    std::vector<int> inFlight_;
};

using Ids = std::vector<std::int64_t>;
constexpr double kUnbounded = 1e9;

TEST(Backlog, OldestFirstBelowTheLiveQueueWithinTheInFlightLimit) {
    MemoryOutbox outbox(10);
    Session session(outbox, kUnbounded, 4);
    session.Wait(1s);
    EXPECT_EQ(session.HandOut(8), (Ids{1, 2, 3, 4}));
    EXPECT_EQ(session.HandOut(8), Ids{}) << "four in flight";
    // Two places of four become free, so 5 and 6 follow while 3 and 4 are still in flight.
    session.Acknowledge(2);
    EXPECT_EQ(session.HandOut(8), (Ids{5, 6}));
    session.Acknowledge(4);
    EXPECT_EQ(session.HandOut(8), (Ids{7})) << "8 and up are the live queue's";
    session.Acknowledge(1);
    const int questions = outbox.questions;
    EXPECT_EQ(session.HandOut(8), Ids{});
    EXPECT_EQ(outbox.questions, questions) << "not asked again while the floor stays";
    EXPECT_EQ(session.HandOut(11), (Ids{8, 9, 10})) << "the live queue dropped them";
    session.Acknowledge(3);
    EXPECT_EQ(outbox.Count(), 0);
}

TEST(Backlog, ALostConnectionSendsTheUnacknowledgedAgainInOrder) {
    MemoryOutbox outbox(6);
    Session session(outbox, kUnbounded, 3);
    session.Wait(1s);
    EXPECT_EQ(session.HandOut(7), (Ids{1, 2, 3}));
    session.Acknowledge(1);
    session.Lose();
    // 1 was acknowledged and is gone; 2 and 3 come again ahead of 4, which takes the third place.
    EXPECT_EQ(session.HandOut(7), (Ids{2, 3, 4}));
    session.Acknowledge(3);
    EXPECT_EQ(session.HandOut(7), (Ids{5, 6}));
}

TEST(Backlog, TheRateHoldsOverTime) {
    // At 10 a second a 50 ms turn is worth half a message, so fractions have to add up across
    // turns; the other cases come to 10, 1 and 20 a turn.
    const struct {
        double rate;
        std::chrono::milliseconds turn;
    } cases[] = {{10, 50ms}, {200, 50ms}, {200, 5ms}, {1000, 20ms}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " a second, a turn every " + std::to_string(c.turn.count()) + " ms");
        // At 200 a second this keeps 2400 messages for the 2000 expected, so the outbox can't run
        // dry and hide a rate that is too high.
        const auto kept = static_cast<std::int64_t>(c.rate * 12);  // more than goes in the span
        MemoryOutbox outbox(kept);
        Session session(outbox, c.rate, 1000);
        constexpr auto kSpan = 10s;
        std::size_t sent = 0;
        for (auto elapsed = 0ms; elapsed < kSpan; elapsed += c.turn) {
            session.Wait(c.turn);
            sent += session.HandOut(kept + 1).size();
            session.Acknowledge(1000);
        }
        const double expected = c.rate * std::chrono::duration<double>(kSpan).count();
        // At 1000 a second, between 9000 and 10100 messages pass; at 10 a second, between 90 and
        // 101.
        EXPECT_LE(static_cast<double>(sent), expected + std::max(1.0, c.rate / 10)) << "a tenth of a second at once";
        EXPECT_GE(static_cast<double>(sent), expected * 0.9);
    }
}

}  // namespace
