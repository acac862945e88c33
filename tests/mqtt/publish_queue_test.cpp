// The queue of messages waiting for the broker, without a broker: scripts of
// pushes, hand-outs, acknowledgements and lost connections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mqtt/publish_queue.h"

namespace {

using korvex::mqtt::PublishQueue;

// One action of a script. The functions below build the steps and fill the fields an action does
// not use with empty or 0, so that a script reads as a list of calls.
struct Step {
    enum class Op { Push, HandOut, Ack, Lose } op;
    std::string payload;  // Push
    std::size_t number;   // HandOut: the in-flight limit; Ack: the broker's message id
};
Step Push(std::string payload) { return {Step::Op::Push, std::move(payload), 0}; }
Step HandOut(std::size_t limit) { return {Step::Op::HandOut, {}, limit}; }
Step Ack(std::size_t messageId) { return {Step::Op::Ack, {}, messageId}; }
Step Lose() { return {Step::Op::Lose, {}, 0}; }

struct Outcome {
    std::string sent;       // payloads in the order handed out, as the broker numbers them 1, 2, ...
    std::string remaining;  // still queued, in order
    std::string firstDrops; // the payloads whose push was the first to drop one since the connect
    std::size_t dropped = 0;
};

// Plays a script against a fresh queue, acting as the broker would, and then empties the queue to
// see what was left. The closing checks run after each script, whatever it was about.
Outcome RunScript(std::size_t capacity, const std::vector<Step> &script) {
    PublishQueue queue(capacity);
    Outcome outcome;
    // Goes on counting across lost connections, so the number in Ack counts all hand-outs of the
    // script. With a, b, c sent as 1, 2, 3 and a acknowledged before Lose(), b and c go again as 4
    // and 5, and Ack(4) removes b.
    int nextMessageId = 1;
    for (const Step &step : script) {
        switch (step.op) {
            case Step::Op::Push:
                if (queue.Push({"t", step.payload})) outcome.firstDrops += step.payload;
                break;
            case Step::Op::HandOut:
                for (const PublishQueue::Pending &pending : queue.HandOut(step.number)) {
                    outcome.sent += pending.message.payload;
                    // The queue learns the message id only now, after the hand-out. The ticket
                    // ties the two together, and without this call a later Acknowledged could not
                    // find the message.
                    queue.HandedOutAs(pending.ticket, nextMessageId++);
                }
                break;
            case Step::Op::Ack: queue.Acknowledged(static_cast<int>(step.number)); break;
            case Step::Op::Lose: queue.ConnectionLost(); break;
        }
    }
    outcome.dropped = queue.TakeDroppedUnpublished();
    // The two drop counters are taken separately: emptying one must leave the other untouched.
    EXPECT_EQ(queue.TakeDroppedSinceConnect(), outcome.dropped);
    EXPECT_EQ(queue.TakeDroppedUnpublished(), 0u) << "taken once";
    // Makes messages that were handed out but not acknowledged available again, so that the next
    // HandOut returns everything still queued and not just the part never sent.
    queue.ConnectionLost();
    for (const PublishQueue::Pending &pending : queue.HandOut(capacity)) outcome.remaining += pending.message.payload;
    // Holds because the scripts use payloads of one character, so the length of the text is the
    // number of messages.
    EXPECT_EQ(queue.Size(), outcome.remaining.size());
    return outcome;
}

// In the last case, with room for 3, a and b go out as 1 and 2 and the connection drops. Pushing d
// then drops a, which is the first drop told, and e drops b. The reconnect sends c, d, e as 3, 4,
// 5, and Ack(3) leaves "de" with 2 dropped.
TEST(PublishQueue, Cases) {
    const struct {
        const char *what;
        std::size_t capacity;
        std::vector<Step> script;
        Outcome expected;
    } cases[] = {
        {"acknowledged messages leave, in any order of acknowledgement",
         5, {Push("a"), Push("b"), Push("c"), HandOut(10), Ack(1), Ack(3)}, {"abc", "b", "", 0}},
        {"at most the in-flight limit is handed out",
         5, {Push("a"), Push("b"), Push("c"), HandOut(2), HandOut(2), Ack(1), HandOut(2)}, {"abc", "bc", "", 0}},
        {"overflow drops the oldest, told at the first drop",
         2, {Push("a"), Push("b"), Push("c"), Push("d")}, {"", "cd", "c", 2}},
        {"overflow drops a handed-out message; its late acknowledgement matches nothing",
         2, {Push("a"), Push("b"), HandOut(5), Push("c"), Ack(1), HandOut(5), Ack(2)}, {"abc", "c", "c", 1}},
        {"a lost acknowledgement: the message goes again after the reconnect, in order",
         5, {Push("a"), Push("b"), Push("c"), HandOut(5), Ack(1), Lose(), HandOut(5), Ack(4)},
         {"abcbc", "c", "", 0}},
        {"an acknowledgement of the lost connection does not remove a message sent again",
         5, {Push("a"), HandOut(5), Lose(), HandOut(5), Ack(1)}, {"aa", "a", "", 0}},
        {"reconnect mid-queue: the unacknowledged go first, then the rest, then the new",
         10, {Push("a"), Push("b"), Push("c"), Push("d"), HandOut(2), Ack(1), Lose(), Push("e"), HandOut(10)},
         {"abbcde", "bcde", "", 0}},
        {"overflow while the broker is away, then a reconnect",
         3, {Push("a"), Push("b"), HandOut(5), Lose(), Push("c"), Push("d"), Push("e"), HandOut(5), Ack(3)},
         {"abcde", "de", "d", 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = RunScript(c.capacity, c.script);
        EXPECT_EQ(outcome.sent, c.expected.sent);
        EXPECT_EQ(outcome.remaining, c.expected.remaining);
        EXPECT_EQ(outcome.firstDrops, c.expected.firstDrops);
        EXPECT_EQ(outcome.dropped, c.expected.dropped);
    }
}

// A message kept in an outbox is not lost when the queue drops it: no drop
// is told, and the oldest kept message the queue still holds moves on.
TEST(PublishQueue, DroppingAKeptMessageLosesNothing) {
    // Room for two, so from the third push on each one drops the oldest while the queue is full.
    // The number after the message is its id in the outbox; d is pushed without one.
    PublishQueue queue(2);
    EXPECT_FALSE(queue.Push({"t", "a"}, 11));
    EXPECT_FALSE(queue.Push({"t", "b"}, 12));
    EXPECT_EQ(queue.OldestKept(), 11);
    EXPECT_FALSE(queue.Push({"t", "c"}, 13));
    EXPECT_EQ(queue.OldestKept(), 12);
    EXPECT_EQ(queue.TakeDroppedUnpublished(), 0u);
    EXPECT_EQ(queue.TakeDroppedSinceConnect(), 0u);
    // What counts is the message dropped, not the one pushed: d is kept nowhere, but it displaces
    // b, which the outbox still has, so no drop is told.
    EXPECT_FALSE(queue.Push({"t", "d"}));
    EXPECT_EQ(queue.OldestKept(), 13);
    EXPECT_FALSE(queue.Push({"t", "e"}, 15));
    EXPECT_EQ(queue.OldestKept(), 15) << "d is kept nowhere";
    // Counts on over both hand-outs: d is 1, e is 2, f is 3 and g is 4.
    int messageId = 0;
    for (const PublishQueue::Pending &pending : queue.HandOut(5)) queue.HandedOutAs(pending.ticket, ++messageId);
    // Acknowledged returns the outbox id of the message it removes, and 0 when that message has
    // none.
    EXPECT_EQ(queue.Acknowledged(1), 0) << "d: not kept";
    EXPECT_FALSE(queue.Push({"t", "f"}, 16));
    EXPECT_FALSE(queue.Push({"t", "g"}, 17)) << "e dropped though handed out: its outbox keeps it";
    EXPECT_EQ(queue.TakeDroppedUnpublished(), 0u);
    for (const PublishQueue::Pending &pending : queue.HandOut(5)) queue.HandedOutAs(pending.ticket, ++messageId);
    EXPECT_EQ(queue.Acknowledged(3), 16) << "f: its outbox id, to be marked sent";
    EXPECT_EQ(queue.OldestKept(), 17);
}

}  // namespace
