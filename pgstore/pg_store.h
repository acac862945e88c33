// A store of the readings of many sites in PostgreSQL: what korvex collect
// writes and history and serve read. The same model as the SQLite store
// (store/store.h), each logger known by its site, port and stable id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "pgstore/pg_connection.h"
#include "store/site_reading.h"
#include "store/store.h"

namespace korvex::pgstore {

using store::SiteReading;

class PgStore : public store::ReadingQueries {
public:
    enum class Mode { Read, Write };

    // Connects; for writing, creates or migrates the tables. Throws a
    // StoreError with a sentence for the user.
    PgStore(const std::string &url, const std::optional<std::string> &password, Mode mode,
            store::Retention retention = {});

    // The readings in one transaction with their rollups and a step of
    // retention; a reading of a site's logger at a time that is stored
    // already adds nothing. Returns how many were new.
    std::size_t Append(const std::vector<SiteReading> &readings);

    std::string Name() const override { return connection_.Name(); }

protected:
    std::unique_ptr<store::Rows> Select(const std::string &sql, const std::vector<store::SqlParameter> &parameters) override;
    // A logger's site goes before its port and its id, so that loggers of
    // different sites stay apart wherever a store's loggers are shown.
    std::string LoggerNamesSql() const override;
    // Its schema version and what its tables take on disk.
    void SummarizeEngine(store::StoreSummary &summary) override;

private:
    struct Interned {
        std::int64_t logger, channels;
        std::optional<std::int64_t> error;
    };
    // level index, logger, channel set, bucket start
    using RollupKey = std::tuple<std::size_t, std::int64_t, std::int64_t, std::int64_t>;

    void PrepareStatements();
    void KeepRetention();
    Interned Intern(const SiteReading &reading);
    std::int64_t LoggerId(const SiteReading &reading);
    std::int64_t InternRow(std::map<std::string, std::int64_t> &ids, const std::string &statement,
                           const std::vector<Parameter> &values);
    std::vector<bool> InsertReadings(const std::vector<SiteReading> &readings, const std::vector<Interned> &ids);
    void AddToRollups(const std::vector<SiteReading> &readings, const std::vector<Interned> &ids,
                      const std::vector<bool> &added);
    void TrimStep(std::int64_t newest);

    PgConnection connection_;
    store::Retention retention_;
    std::map<std::string, std::int64_t> loggerIds_, channelSetIds_, errorIds_;
    std::map<std::int64_t, std::pair<std::string, std::string>> loggerNames_;  // as stored: name, location
};

}  // namespace korvex::pgstore
