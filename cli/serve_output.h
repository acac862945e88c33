// korvex serve: the readings of a watch also served over HTTP (web/), a page,
// a JSON API, an event stream and Prometheus metrics. Built where cpp-httplib
// is found (serve_output.cpp); elsewhere serve_output_none.cpp says so.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alarm/alarm_engine.h"
#include "cli/options.h"
#include "reader/reader.h"

namespace CLI {
class App;
}

namespace korvex::cli {

// Adds --listen and the options that go with it to `serve`.
void AddServeOptions(CLI::App &serve, ServeOptions &options);

class ReadingServer {
public:
    virtual ~ReadingServer() = default;
    // The readings of one read.
    virtual void Take(const std::vector<reader::Reading> &readings) = 0;
    // Every alarm rule's status, for /api/alarms, /metrics and the page.
    virtual void TakeAlarms(const std::vector<alarm::Status> &statuses) = 0;
    // The loggers read from now on (a site file read again): the others are
    // no longer shown.
    virtual void Follow(const std::vector<std::string> &ports) = 0;
    // Why the store shown cannot be read now, for the page; empty once it can.
    virtual void TellStoreProblem(const std::string &problem) = 0;
};

// Listens and serves until the returned server is destroyed, /api/history
// and /api/chart from `store` when one is given (the store of --store, a file
// or a postgresql:// URL to be opened with `storePassword`); tells `report`
// where (and anything amiss, such as Chart.js missing). Throws
// std::runtime_error with a sentence when it cannot listen or read the
// password, certificate or key.
std::unique_ptr<ReadingServer> StartServing(const ServeOptions &options, const std::string &store,
                                            const std::optional<std::string> &storePassword,
                                            const std::function<void(const std::string &)> &report);

}  // namespace korvex::cli
