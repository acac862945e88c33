/*
 * Puts two kinds of store behind one ReadingSink, chosen by OpenSink from the form of
 * settings.store. The SQLite sink folds the site into the port and id of each reading, while the
 * PostgreSQL sink passes site and reading on as they are. Both open their store while being
 * constructed, so a failure there comes out of OpenSink and not out of the first write.
 */
#include "collect/sinks.h"

#include "pgstore/pg_connection.h"
#include "pgstore/pg_store.h"

namespace korvex::collect {

namespace {

class SqliteSink : public ReadingSink {
public:
    explicit SqliteSink(const SinkSettings &settings)
        : store_(settings.store, store::Store::Mode::Write, settings.retention) {}

    std::size_t Write(const std::vector<store::SiteReading> &readings) override {
        std::vector<reader::Reading> named;
        named.reserve(readings.size());
        for (const store::SiteReading &one : readings) {
            // Works on a copy, so the caller's readings keep their plain port and id.
            reader::Reading reading = one.reading;
            reading.port = store::SitePort(one.site, reading.port);
            reading.portId = store::SitePortId(one.site, reading.portId);
            named.push_back(std::move(reading));
        }
        return store_.Append(named);
    }

private:
    store::Store store_;
};

class PostgresSink : public ReadingSink {
public:
    explicit PostgresSink(SinkSettings settings) : settings_(std::move(settings)) { Open(); }

    std::size_t Write(const std::vector<store::SiteReading> &readings) override {
        // Empty only after an earlier failure. If Open throws here, store_ stays empty and the
        // next write tries again.
        if (!store_) Open();
        try {
            return store_->Append(readings);
        } catch (const store::StoreError &) {
            // A restarted server leaves a dead connection; the next write makes a new one.
            store_.reset();
            // The failed batch is not retried here; the caller learns of it from the exception.
            throw;
        }
    }

private:
    void Open() {
        store_ = std::make_unique<pgstore::PgStore>(settings_.store, settings_.password, pgstore::PgStore::Mode::Write,
                                                    settings_.retention);
    }

    // Kept for the sink's lifetime, because each reconnection needs them again.
    SinkSettings settings_;
    std::unique_ptr<pgstore::PgStore> store_;
};

}  // namespace

std::unique_ptr<ReadingSink> OpenSink(const SinkSettings &settings) {
    if (pgstore::IsPostgresUrl(settings.store)) return std::make_unique<PostgresSink>(settings);
    return std::make_unique<SqliteSink>(settings);
}

}  // namespace korvex::collect
