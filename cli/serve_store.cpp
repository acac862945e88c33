// korvex serve --store without ports: the page of a store that another
// program writes (korvex collect, or a watch into its store file). Each
// logger's latest stored reading is fetched every interval and served as a
// live read is, so that the page, the API, the events and the metrics work
// unchanged; the charts' spans come from the store itself.
#include <map>

#include "cli/commands.h"
#include "cli/platform.h"
#include "cli/report.h"
#include "cli/serve_output.h"
#include "cli/watch_schedule.h"
#include "pgstore/open_store.h"

namespace korvex::cli {
namespace {

using reader::Reading;

// The store opened read-only, opened again after a failure (a PostgreSQL
// server that restarted).
class StoreFollower {
public:
    // Opens the store: throws a StoreError with a sentence when it cannot.
    StoreFollower(std::string name, std::optional<std::string> password)
        : name_(std::move(name)), password_(std::move(password)), store_(Open()) {}

    // Each logger's latest reading where it is newer than the one seen
    // before; throws a StoreError when the store cannot be read.
    std::vector<Reading> NewReadings() {
        if (!store_) store_ = Open();
        std::vector<Reading> latest;
        try {
            latest = store_->Latest();
        } catch (const store::StoreError &) {
            store_.reset();
            throw;
        }
        std::erase_if(latest, [this](const Reading &reading) {
            const auto [seen, added] = seen_.try_emplace(reading.portId, reading.time);
            if (added || reading.time > seen->second) {
                seen->second = reading.time;
                return false;
            }
            return true;
        });
        return latest;
    }

private:
    std::unique_ptr<store::ReadingQueries> Open() const { return pgstore::OpenForReading(name_, password_); }

    std::string name_;
    std::optional<std::string> password_;
    std::unique_ptr<store::ReadingQueries> store_;
    std::map<std::string, reader::ReadingTime> seen_;  // by port id
};

}  // namespace

int RunStoreServe(const ReadOptions &options) {
    const std::optional<std::string> password = pgstore::StorePassword(options.store.passwordFile);
    StoreFollower follower(options.store.file, password);
    const std::unique_ptr<ReadingServer> server =
        StartServing(*options.serve, options.store.file, password, ReportNow);
    WatchSchedule schedule(options.intervalSeconds);
    bool failing = false;
    while (schedule.WaitForNextRead()) {
        const auto started = WatchSchedule::Clock::now();
        try {
            if (const std::vector<Reading> readings = follower.NewReadings(); !readings.empty()) server->Take(readings);
            if (failing) ReportNow("korvex: the store can be read again");
            failing = false;
            server->TellStoreProblem({});
        } catch (const store::StoreError &error) {
            // Said once; the page says it for as long as it lasts.
            if (!failing)
                ReportNow("korvex: cannot read the store, trying again every interval: " + std::string(error.what()));
            failing = true;
            server->TellStoreProblem(std::string("cannot read the store: ") + error.what());
        }
        schedule.ReadDone(started);
    }
    return InterruptedStatus();
}

}  // namespace korvex::cli
