/*
 * Connects the command line to the web server. AddServeOptions binds the options to a
 * ServeOptions, which Settings later turns into the server's settings, filling in defaults and
 * leaving out what was not asked for. StartServing builds the server from them and hands it out as
 * a ReadingServer, so callers need nothing from web/. From then on the adapter class passes
 * readings, alarms and store problems straight on, and translates ports into ids.
 */
#include "cli/serve_output.h"

#include <CLI/CLI.hpp>

#include "cli/numbers.h"
#include "cli/option_wiring.h"
#include "protocol/utf8_path.h"
#include "reader/port_id.h"
#include "web/web_server.h"

namespace korvex::cli {
namespace {

constexpr std::string_view kDefaultUser = "korvex";
// The highest count still accepted: 1000 passes, 1001 is refused.
constexpr std::size_t kMostEventStreams = 1000;

class WebReadingServer final : public ReadingServer {
public:
    WebReadingServer(web::ServerSettings settings, const std::function<void(const std::string &)> &report)
        : server_(std::move(settings), report) {}
    void Take(const std::vector<reader::Reading> &readings) override { server_.Take(readings); }
    void TakeAlarms(const std::vector<alarm::Status> &statuses) override { server_.TakeAlarms(statuses); }
    void Follow(const std::vector<std::string> &ports) override {
        // The server is told which loggers to keep by id, not by port name, so each port is
        // converted first. The list replaces the selection as a whole: a port left out is dropped.
        std::vector<std::string> ids;
        for (const std::string &port : ports) ids.push_back(reader::PortId(port));
        server_.Keep(ids);
    }
    void TellStoreProblem(const std::string &problem) override { server_.TellStoreProblem(problem); }
    // Not part of ReadingServer, so StartServing asks for it while it still holds the concrete
    // type.
    std::string Url() const { return server_.Url(); }

private:
    web::WebServer server_;
};

std::optional<std::filesystem::path> PasswordFile(const ServeOptions &options) {
    // An empty option becomes nullopt, so that ServePassword sees no file given instead of a file
    // with an empty name.
    if (options.passwordFile.empty()) return std::nullopt;
    return options.passwordFile;
}

web::ServerSettings Settings(const ServeOptions &options, const std::string &store,
                             const std::optional<std::string> &storePassword) {
    web::ServerSettings settings;
    settings.listen = web::ParseListenAddress(options.listen.empty() ? web::kDefaultListen : options.listen);
    // Zero means not given and leaves the default that ServerSettings already carries.
    if (options.maxEventStreams > 0) settings.maxEventStreams = options.maxEventStreams;
    // The password alone decides whether auth is on: without one, auth stays unset and a given
    // user name has no effect.
    if (const auto password = web::ServePassword(PasswordFile(options)))
        settings.auth = web::BasicAuth{options.user.empty() ? std::string(kDefaultUser) : options.user, *password};
    // The certificate switches TLS on; the key is only passed along with it.
    if (!options.tlsCert.empty()) settings.tls = web::TlsFiles{options.tlsCert, options.tlsKey};
    settings.metricsOpen = options.metricsOpen;
    if (!store.empty()) settings.store = web::StoreSource(Utf8Path(store), storePassword);
    return settings;
}

}  // namespace

// The options are bound by reference and filled in when the command line is parsed, so `options`
// must outlive that parse.
void AddServeOptions(CLI::App &serve, ServeOptions &options) {
    serve.add_option("--listen", options.listen,
                     "Serve on ADDRESS:PORT (default 127.0.0.1:8470, this machine only); 0.0.0.0:8470 or [::]:8470 "
                     "for the network")
        ->type_name("ADDR:PORT")
        ->check([](const std::string &text) {
            // CLI11 takes an empty string as accepted and any other as the error message. The
            // parsed address is dropped here, and Settings parses the text again, so a bad address
            // is reported with the command line and not at the start of serving.
            try {
                web::ParseListenAddress(text);
            } catch (const std::invalid_argument &error) {
                return std::string(error.what());
            }
            return std::string();
        });
    AddParsedOption(
        serve, "--max-event-streams",
        [&options](const std::string &word) {
            options.maxEventStreams = ParseCount("--max-event-streams", word);
            if (options.maxEventStreams > kMostEventStreams)
                throw std::invalid_argument("--max-event-streams takes at most " + std::to_string(kMostEventStreams));
        },
        "Live pages open at once (default 16); more are refused with 503")
        ->type_name("N");
    serve.add_option("--user", options.user, "User name for HTTP basic auth (default korvex)")->type_name("NAME");
    serve.add_option("--password-file", options.passwordFile,
                     "Ask for HTTP basic auth with the password on the first line of FILE (else from the "
                     "environment variable KORVEX_SERVE_PASSWORD; neither: no auth)")
        ->type_name("FILE");
    serve.add_option("--tls-cert", options.tlsCert, "Serve HTTPS with this PEM certificate (with --tls-key)")
        ->type_name("FILE");
    serve.add_option("--tls-key", options.tlsKey, "The PEM private key of --tls-cert")->type_name("FILE");
    serve.add_flag("--metrics-open", options.metricsOpen, "Answer /metrics without basic auth, for a scraper");
}

std::unique_ptr<ReadingServer> StartServing(const ServeOptions &options, const std::string &store,
                                            const std::optional<std::string> &storePassword,
                                            const std::function<void(const std::string &)> &report) {
    auto server = std::make_unique<WebReadingServer>(Settings(options, store, storePassword), report);
    // Comes after the construction, so a setting or server that throws leaves no line claiming to
    // serve.
    report("serving on " + server->Url());
    return server;
}

}  // namespace korvex::cli
