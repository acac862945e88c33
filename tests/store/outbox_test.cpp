// The store as the broker's outbox: messages kept with their readings, in
// order, until marked sent; across a restart, beside retention, beside the
// writer, and in a store of the previous version.
#include <limits>
#include <thread>

#include "store/outbox.h"
#include "store/schema.h"
#include "store_fixture.h"

namespace korvex::store::testing {
namespace {

using Ids = std::vector<std::int64_t>;
constexpr std::int64_t kAll = std::numeric_limits<std::int64_t>::max();
constexpr int kLoggers = 2;

std::vector<Reading> ReadAt(milliseconds time) {
    return MakeRead(time, kLoggers, [](int logger, milliseconds t) -> std::optional<std::int16_t> {
        if (logger == 1 && t.count() % 3000 == 0) return std::nullopt;  // failed reads are kept too
        return static_cast<std::int16_t>(t.count() / 1000);
    });
}

// Each reading's message names its logger and time, as a live one would.
std::vector<mqtt::Message> MessagesOf(const std::vector<Reading> &read) {
    std::vector<mqtt::Message> messages;
    for (const Reading &reading : read)
        messages.push_back({"site/" + reading.portId, std::to_string(reader::EpochMilliseconds(reading.time))});
    return messages;
}

Ids AppendKept(Store &store, milliseconds time) {
    const std::vector<Reading> read = ReadAt(time);
    return store.AppendKept(read, MessagesOf(read));
}

Ids IdsOf(const std::vector<mqtt::KeptMessage> &messages) {
    Ids ids;
    for (const auto &message : messages) ids.push_back(message.id);
    return ids;
}

TEST_F(StoreFile, KeptMessagesInOrderUntilSent) {
    Store store(file_, Store::Mode::Write);
    const Ids first = AppendKept(store, seconds(1));
    const Ids second = AppendKept(store, seconds(2));
    EXPECT_EQ(first, (Ids{1, 2}));
    EXPECT_EQ(second, (Ids{3, 4}));
    EXPECT_EQ(AppendKept(store, seconds(1)), (Ids{0, 0})) << "stored already: nothing new to send";
    store.Append(ReadAt(seconds(3)));  // without messages: not kept

    const std::unique_ptr<Outbox> outbox = store.OpenOutbox();
    const auto all = outbox->Unsent(0, kAll, 10);
    ASSERT_EQ(IdsOf(all), (Ids{1, 2, 3, 4}));
    EXPECT_EQ(all[1].message.topic, "site/usb-logger-1");
    EXPECT_EQ(all[1].message.payload, "1000");
    EXPECT_EQ(IdsOf(outbox->Unsent(1, 4, 10)), (Ids{2, 3})) << "between the bounds";
    EXPECT_EQ(IdsOf(outbox->Unsent(0, kAll, 2)), (Ids{1, 2})) << "at most the count";
    outbox->Sent({1, 3});
    EXPECT_EQ(IdsOf(outbox->Unsent(0, kAll, 10)), (Ids{2, 4}));
    EXPECT_EQ(outbox->Count(), 2);
    EXPECT_EQ(outbox->NewestId(), 4);
    EXPECT_EQ(store.Summarize().unsentMessages, 2);
}

TEST_F(StoreFile, ARestartFindsWhatWasNotSent) {
    {
        Store store(file_, Store::Mode::Write);
        for (int second = 1; second <= 5; ++second) AppendKept(store, seconds(second));
        store.OpenOutbox()->Sent({1, 2, 3});
    }
    Store store(file_, Store::Mode::Write);
    const std::unique_ptr<Outbox> outbox = store.OpenOutbox();
    EXPECT_EQ(outbox->NewestId(), 10);
    EXPECT_EQ(IdsOf(outbox->Unsent(0, kAll, 100)), (Ids{4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(AppendKept(store, seconds(6)), (Ids{11, 12})) << "after all that was kept before";
}

// Retention is about readings that were delivered: the outbox keeps each
// message, with its own topic and payload, until the broker has it.
TEST_F(StoreFile, RetentionLeavesUnsentMessages) {
    Store store(file_, Store::Mode::Write, {minutes(1), minutes(1)});
    for (int second = 0; second < 600; second += 2) AppendKept(store, seconds(second));
    Query raw;
    raw.resolution = Resolution::Raw;
    EXPECT_LT(store.Find(raw).readings.size(), 100u) << "raw readings past a minute are gone";
    const std::unique_ptr<Outbox> outbox = store.OpenOutbox();
    const auto kept = outbox->Unsent(0, kAll, 1000);
    ASSERT_EQ(kept.size(), 600u);
    EXPECT_EQ(kept.front().message.payload, "0");
}

TEST_F(StoreFile, TheOutboxIsTheWritersAlone) {
    { Store create(file_, Store::Mode::Write); }
    Store reader(file_, Store::Mode::Read);
    EXPECT_THROW(reader.OpenOutbox(), StoreError);
}

// The publisher's thread marks while the watch appends, each on its own connection.
TEST_F(StoreFile, MarkingBesideTheWriter) {
    Store store(file_, Store::Mode::Write);
    const std::unique_ptr<Outbox> outbox = store.OpenOutbox();
    constexpr int kReads = 300;
    std::thread publisher([&] {
        for (std::int64_t sent = 0; sent < 2 * kReads;) {
            const Ids ids = IdsOf(outbox->Unsent(0, kAll, 7));
            outbox->Sent(ids);
            sent += static_cast<std::int64_t>(ids.size());
        }
    });
    for (int second = 0; second < kReads; ++second) AppendKept(store, seconds(second));
    publisher.join();
    EXPECT_EQ(outbox->Count(), 0);
    EXPECT_EQ(outbox->NewestId(), 0) << "all gone";
    EXPECT_EQ(AppendKept(store, seconds(kReads)), (Ids{2 * kReads + 1, 2 * kReads + 2})) << "ids never go back";
}

// A store of the version before the outbox gets one, and its readings stay.
TEST_F(StoreFile, AStoreOfVersion2GetsAnOutbox) {
    {
        Store store(file_, Store::Mode::Write);
        store.Append(ReadAt(seconds(1)));
    }
    MakeVersion2(file_);
    Store store(file_, Store::Mode::Write);
    EXPECT_EQ(store.Summarize().schemaVersion, kSchemaVersion);
    EXPECT_EQ(AppendKept(store, seconds(2)), (Ids{1, 2}));
    Query raw;
    raw.resolution = Resolution::Raw;
    EXPECT_EQ(store.Find(raw).readings.size(), 4u);
}

}  // namespace
}  // namespace korvex::store::testing
