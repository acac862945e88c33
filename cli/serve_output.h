// korvex serve: the readings of a watch also served over HTTP (web/), a page,
// a JSON API, an event stream and Prometheus metrics. Built where cpp-httplib
// is found (serve_output.cpp); elsewhere serve_output_none.cpp says so.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reader/reading.h"

namespace CLI {
class App;
}

namespace korvex::cli {

struct ServeOptions {
    std::string listen;              // ADDR:PORT; empty: 127.0.0.1:8470
    std::size_t maxEventStreams = 0;  // 0: the server's default
    std::string user;                // for basic auth; empty: "korvex"
    std::string passwordFile;        // else KORVEX_SERVE_PASSWORD; neither: no auth
    std::string tlsCert, tlsKey;
    bool metricsOpen = false;
};

// Adds --listen and the options that go with it to `serve`.
void AddServeOptions(CLI::App &serve, ServeOptions &options);

class ReadingServer {
public:
    virtual ~ReadingServer() = default;
    // The readings of one read.
    virtual void Take(const std::vector<reader::Reading> &readings) = 0;
};

// Listens and serves until the returned server is destroyed; tells `report`
// where (and anything amiss, such as Chart.js missing). Throws
// std::runtime_error with a sentence when it cannot listen or read the
// password, certificate or key.
std::unique_ptr<ReadingServer> StartServing(const ServeOptions &options,
                                            const std::function<void(const std::string &)> &report);

}  // namespace korvex::cli
