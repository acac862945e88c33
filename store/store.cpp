/*
 * Opens a store in one of two modes and passes appends on to its Writer. The writer exists only
 * after opening for writing, so a null writer_ is how the append methods and OpenOutbox recognise
 * a store open for reading. Opening for reading can still write once: a store of an older version
 * is migrated over a second, short-lived connection before the constructor returns.
 */
#include "store/store.h"

#include "protocol/utf8_path.h"
#include "store/outbox.h"
#include "store/schema.h"
#include "store/writer.h"
#include "store/writer_lock.h"

namespace korvex::store {

Store::Store(const std::filesystem::path &file, Mode mode, Retention retention)
    : lock_(mode == Mode::Write ? std::make_unique<WriterLock>(file) : nullptr),
      connection_(file, mode == Mode::Write) {
    if (mode == Mode::Read) {
        if (CheckReadable(connection_) < kSchemaVersion) Upgrade(file);
        return;
    }
    PrepareForWriting(connection_);
    writer_ = std::make_unique<Writer>(connection_, retention);
}

Store::~Store() = default;

std::size_t Store::Append(const std::vector<Reading> &read) { return Append(std::span(&read, 1)); }

std::size_t Store::Append(std::span<const std::vector<Reading>> reads) {
    if (!writer_) throw StoreError(Utf8Name(File()) + " is open for reading only");
    return writer_->Append(reads);
}

std::vector<std::int64_t> Store::AppendKept(const std::vector<Reading> &read,
                                            std::span<const mqtt::Message> messages) {
    if (!writer_) throw StoreError(Utf8Name(File()) + " is open for reading only");
    return writer_->AppendKept(read, messages);
}

std::unique_ptr<Outbox> Store::OpenOutbox() {
    if (!writer_) throw StoreError(Utf8Name(File()) + " is open for reading only");
    return std::make_unique<Outbox>(File());
}

std::size_t Store::AppendAll(const std::function<bool(std::vector<Reading> &chunk)> &next) {
    if (!writer_) throw StoreError(Utf8Name(File()) + " is open for reading only");
    return writer_->AppendAll(next);
}

// A reader may be the first of a new version to open a store: it upgrades
// it as a writer would, then reads what it wrote.
void Store::Upgrade(const std::filesystem::path &file) {
    try {
        // Declared before the connection, so that the lock is released only after the connection
        // has closed.
        WriterLock lock(file);
        Connection writable(file, true);
        PrepareForWriting(writable);
    } catch (const StoreError &error) {
        throw StoreError(Utf8Name(file) + " must be upgraded to store version " + std::to_string(kSchemaVersion) +
                         " once before this version of korvex reads it, and it cannot be now: " + error.what());
    }
}

std::optional<long double> Rollup::MeanStep(std::size_t channel) const {
    // Failed reads are not in `reads`, so they do not pull the mean down: a sum of 300 over 4 good
    // reads gives 75 whatever `failed` holds. A missing minimum marks a channel without values,
    // whose sum of 0 would otherwise pass for a mean.
    if (reads == 0 || channel >= channels.size() || !channels[channel].min) return std::nullopt;
    return static_cast<long double>(channels[channel].sum) / static_cast<long double>(reads);
}

}  // namespace korvex::store
