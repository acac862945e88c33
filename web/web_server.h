// The HTTP face of the reading loop: the page (/), the latest records
// (/api/readings), the last hour in columns for the page's charts
// (/api/recent), the same or, with a store, the records of any span of it
// (/api/history), with a store the chart points of any span (/api/chart),
// the site file's alarm rules with their states (/api/alarms),
// the records as they come (/events, Server-Sent Events) and Prometheus
// metrics (/metrics).
//
// Read-only and small on purpose: fixed routes only (anything else is 404,
// no file of the machine is served but Chart.js), GET and HEAD only, no
// request bodies, a bounded number of event streams, a bounded time for a
// request to arrive (web/bounded_server.h), readers that never wait for a
// viewer. Optional HTTP basic auth and TLS.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "web/listen_address.h"
#include "web/live_state.h"
#include "web/store_history.h"

namespace korvex::web {

// Chart.js, read once at start: Debian's libjs-chart.js on Linux, the copy
// the installer puts beside korvex.exe on Windows (chart_script_posix.cpp,
// chart_script_win32.cpp). Without it the page shows its cards but no charts.
std::filesystem::path DefaultChartScript();
inline constexpr std::size_t kDefaultMaxEventStreams = 16;

struct BasicAuth {
    std::string user;
    std::string password;
};

struct TlsFiles {
    std::filesystem::path certificate;  // PEM, with any chain after it
    std::filesystem::path key;          // PEM, unencrypted
};

struct ServerSettings {
    ListenAddress listen{"127.0.0.1", kDefaultPort};
    std::size_t maxEventStreams = kDefaultMaxEventStreams;
    std::optional<BasicAuth> auth;
    std::optional<TlsFiles> tls;
    bool metricsOpen = false;  // /metrics answers without auth
    std::filesystem::path chartScript = DefaultChartScript();
    RecentLimits recent;
    // /api/history answers from this store (port, from, to, resolution)
    // instead of the last hour held in memory; /api/chart answers only with it.
    std::optional<StoreSource> store;
};

// The password for basic auth, never taken from the command line: the first
// line of `passwordFile` when given, else the environment variable
// KORVEX_SERVE_PASSWORD, else none. Throws std::runtime_error naming the
// file (never its content) when it cannot be read or holds no password.
inline constexpr const char *kPasswordVariable = "KORVEX_SERVE_PASSWORD";
std::optional<std::string> ServePassword(const std::optional<std::filesystem::path> &passwordFile);

// Why serving could not start, one sentence.
struct ServeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Things to tell the user (Chart.js missing), one sentence each.
using ReportFunction = std::function<void(const std::string &)>;

class WebServer {
public:
    // Listens on the address (ServeError when it cannot) and serves from a
    // thread pool of its own until destroyed.
    WebServer(ServerSettings settings, const ReportFunction &report);
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    // The address listened on, with the port the system chose for port 0.
    const ListenAddress &Address() const;
    // http://127.0.0.1:8470/ or https://...
    std::string Url() const;

    // The readings of one read as the reading loop made them. Takes short
    // locks and queues the records for each open event stream at once;
    // never waits for a viewer.
    void Take(std::span<const Reading> readings);
    // Only the loggers of these port ids are shown from now on (LiveState::Keep).
    void Keep(const std::vector<std::string> &portIds);

    // Every alarm rule's status, for /api/alarms, /metrics and the page.
    void TakeAlarms(std::vector<alarm::Status> alarms);

    // Why the store the readings come from cannot be read now, for the
    // page; empty once it can again.
    void TellStoreProblem(const std::string &problem);

    std::size_t OpenEventStreams() const;

private:
    class Http;
    std::unique_ptr<Http> http_;
};

}  // namespace korvex::web
