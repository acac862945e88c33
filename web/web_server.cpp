/*
 * Answers HTTP requests for a page, JSON, metrics and live event streams from records held in
 * memory and, where one is set, from a store. WebServer forwards its calls to Http, whose
 * constructor prepares handlers and routes before it binds and starts a listening thread. Readings
 * enter through Take, which updates state_ and then publishes event text through hub_ to the open
 * streams. Requests read state_ on pool threads while the owner writes it, so what both sides
 * share needs its own locking. Shutdown ends the streams first, then stops the server and joins
 * the thread.
 */
#include "web/web_server.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "web/bounded_server.h"
#include "web/event_hub.h"
#include "alarm/alarm_json.h"
#include "web/metrics.h"
#include "web/page_assets.h"
#include "web/reading_json.h"
#include "web/socket_io.h"
#include "web/store_history.h"

namespace korvex::web {
namespace {

using namespace std::chrono_literals;

// Threads for requests other than event streams, which hold one each.
constexpr std::size_t kRequestThreads = 8;
// Events a stream may have waiting before its viewer counts as gone.
constexpr std::size_t kStreamQueueLimit = 1024;
// An idle event stream sends a comment this often, so that a viewer that
// went away is noticed and proxies keep the stream open.
constexpr std::chrono::milliseconds kHeartbeat = 15s;
// Milliseconds: an EventSource that loses its stream tries again after 3 seconds. The blank line
// closes the block, so that the first record after it starts an event of its own.
constexpr std::string_view kReconnectDelay = "retry: 3000\n\n";
constexpr std::string_view kRetryAfterSeconds = "10";
// GET requests carry no body.
constexpr std::size_t kLargestBody = 1024;
// Limits a wait for the socket, not the length of a whole request.
constexpr time_t kReadTimeoutSeconds = 5;
// Also ends an event stream whose viewer stays connected but stops reading, because its write then
// fails and the thread comes free.
constexpr time_t kWriteTimeoutSeconds = 5;
// A kept connection holds a pool thread while it idles, so this is short to give the thread back
// to other requests.
constexpr time_t kKeepAliveSeconds = 2;

// The charset asks browsers to encode the credentials in UTF-8, so a name or password outside
// ASCII matches only if the settings hold it in UTF-8 too.
constexpr std::string_view kRealm = "Basic realm=\"korvex\", charset=\"UTF-8\"";
constexpr const char *kJson = "application/json";
constexpr const char *kPlainText = "text/plain; charset=utf-8";

// The URL path, the key of the content in PageAssets() and the media type. The members point at
// string literals, so handlers may keep them without copying.
struct PageRoute {
    const char *path;
    std::string_view file;
    const char *type;
};
constexpr std::array<PageRoute, 3> kPageRoutes{{
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
}};

// Every answer: nothing but the page's own files may run, no framing, no referrer.
const httplib::Headers kDefaultHeaders{
    {"Content-Security-Policy", "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

// The body of an error answer: its status and what it means.
std::string ErrorText(int status) {
    // Built once on first use and only read afterwards, so pool threads may share it without a
    // lock.
    static const std::map<int, std::string_view> kMeanings{
        {400, "bad request"}, {404, "not found"}, {405, "method not allowed"}, {413, "request too large"},
        {414, "URI too long"}, {431, "request headers too large"}, {500, "internal error"}};
    // 404 gives "404 not found" and a line end; a status that is not in the map gives its number
    // alone.
    std::string text = std::to_string(status);
    if (const auto meaning = kMeanings.find(status); meaning != kMeanings.end()) text.append(" ").append(meaning->second);
    return text.append("\n");
}

// A file that cannot be opened gives the same empty string as an empty file, which callers take as
// missing. Binary mode keeps the bytes as they are on Windows too.
std::string FileContent(const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return file ? content.str() : std::string{};
}

// "Basic " and user:password in base64, as a browser sends it.
std::string AuthorizationFor(const BasicAuth &auth) {
    const std::string credentials = auth.user + ':' + auth.password;
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // NUL, hence the 1. For "me:pw", 5 bytes, that is 4 * (7 / 3) + 1 = 9.
    std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(encoded.data()),
                                       reinterpret_cast<const unsigned char *>(credentials.data()),
                                       static_cast<int>(credentials.size()));
    // The returned length leaves out the NUL, so this cuts it off: 9 becomes 8 in the example
    // above. A NUL left in would make every comparison with a browser's header fail.
    encoded.resize(static_cast<std::size_t>(length));
    return "Basic " + encoded;
}

// CRYPTO_memcmp takes the same time wherever the first difference is, so timing does not tell how
// much of a guess was right. It reads the same number of bytes from both, so the sizes must be
// compared first.
bool SameSecret(const std::string &given, const std::string &expected) {
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// The blank line at the end is what makes the browser deliver the event; without it the next
// record would join this one.
std::string EventText(const Reading &reading) { return "data: " + reader::WriteJson(LoggerRecordJson(reading)) + "\n\n"; }

// An event of its own kind, so that a page that does not know it ignores it:
// {"problem": "..."}, empty once the store can be read again.
std::string StoreEventText(const std::string &problem) {
    return "event: store\ndata: " + reader::WriteJson(reader::Json{{"problem", reader::JsonText(problem)}}) + "\n\n";
}

std::unique_ptr<httplib::Server> NewServer(const ServerSettings &settings) {
    // An open stream occupies its thread until it ends. With the default of 16 streams this makes
    // 24 threads, so 8 still answer requests when all streams are taken.
    const std::size_t threads = settings.maxEventStreams + kRequestThreads;
    if (!settings.tls) return NewBoundedServer(threads);
    auto server = NewBoundedTlsServer(threads, settings.tls->certificate, settings.tls->key);
    if (!server)
        throw ServeError("cannot use the certificate " + settings.tls->certificate.string() + " with the key " +
                         settings.tls->key.string());
    return server;
}

}  // namespace

std::optional<std::string> ServePassword(const std::optional<std::filesystem::path> &passwordFile) {
    if (passwordFile) {
        std::ifstream file(*passwordFile);
        std::string password;
        // A file of no bytes fails in getline and is reported as unreadable; a file whose first
        // line is blank gets past here and is reported as empty below.
        if (!file || !std::getline(file, password))
            throw std::runtime_error("cannot read the password file " + passwordFile->string());
        // getline removes only the line feed, so a file with Windows line ends would otherwise
        // leave a carriage return in the password.
        if (!password.empty() && password.back() == '\r') password.pop_back();
        if (password.empty()) throw std::runtime_error("the password file " + passwordFile->string() + " is empty");
        return password;
    }
    // A variable set to nothing counts as not set, so it cannot bring about an empty password.
    if (const char *password = std::getenv(kPasswordVariable); password != nullptr && *password != '\0')
        return std::string(password);
    return std::nullopt;
}

class WebServer::Http {
public:
    // Members are initialized in the order of their declaration, and the parameter has been moved
    // from by then, so the others read settings_. The steps in the body end with Listen because
    // requests may arrive from then on, and they read the routes and expectedAuthorization_
    // without a lock.
    Http(ServerSettings settings, const ReportFunction &report)
        : settings_(std::move(settings)),
          state_(settings_.recent),
          hub_(settings_.maxEventStreams, kStreamQueueLimit),
          chartScript_(FileContent(settings_.chartScript)),
          server_(NewServer(settings_)) {
        if (chartScript_.empty())
            report("cannot read " + settings_.chartScript.string() +
                   " (Debian package libjs-chart.js): the page shows no charts");
        if (settings_.auth) expectedAuthorization_ = AuthorizationFor(*settings_.auth);
        Configure();
        Route();
        Listen();
    }

    ~Http() {
        // Streams go first because their threads may be waiting in Next for up to 15 seconds, and
        // the listening thread finishes only after the pool's threads have.
        hub_.EndAll();
        server_->stop();
        if (listener_.joinable()) listener_.join();
    }

    const ListenAddress &Address() const { return address_; }
    // Uses address_, not settings_.listen, so that with a wanted port of 0 the URL holds the port
    // really bound.
    std::string Url() const { return (settings_.tls ? "https://" : "http://") + Authority(address_) + '/'; }

    void Keep(const std::vector<std::string> &portIds) { state_.Keep(portIds); }

    void Take(std::span<const Reading> readings) {
        // Memory is updated before the streams are looked at. A stream opened after the count
        // below was 0 sends its first records from state_ later still, so it misses nothing.
        for (const Reading &reading : readings) state_.Take(reading);
        if (hub_.OpenCount() == 0) return;
        // One event per read, so that a viewer's thread wakes once per read, not once per logger.
        std::string events;
        for (const Reading &reading : readings) events += EventText(reading);
        // The streams share one immutable text through the pointer. It counts as one event in a
        // queue however many loggers it covers: a read of 40 loggers fills one place, not 40.
        hub_.Publish(std::make_shared<const std::string>(std::move(events)));
    }

    // No event is published for alarms; a page sees new states when it next asks for /api/alarms.
    void TakeAlarms(std::vector<alarm::Status> alarms) { state_.TakeAlarms(std::move(alarms)); }

    void TellStoreProblem(const std::string &problem) {
        {
            const std::lock_guard lock(storeProblemMutex_);
            // Only a change is published, so a caller may repeat the same problem after each
            // failed read without filling the queues. The first call with an empty text does
            // nothing, as storeProblem_ starts empty.
            if (problem == storeProblem_) return;
            storeProblem_ = problem;
        }
        // Outside the lock, so that the hub's work never holds up a stream asking for
        // StoreProblem().
        hub_.Publish(std::make_shared<const std::string>(StoreEventText(problem)));
    }

    std::size_t OpenEventStreams() const { return hub_.OpenCount(); }

private:
    void Configure() {
        // Never the library's default, SO_REUSEPORT, which would let a second
        // korvex share the port unnoticed.
        server_->set_socket_options([this](socket_t socket) {
            // Runs while the library creates the socket, before it binds it. The descriptor is
            // kept because Listen needs it to lengthen the queue.
            SetListenerOptions(socket);
            listening_ = socket;
        });
        server_->set_payload_max_length(kLargestBody);
        server_->set_read_timeout(kReadTimeoutSeconds);
        server_->set_write_timeout(kWriteTimeoutSeconds);
        server_->set_keep_alive_timeout(kKeepAliveSeconds);
        server_->set_default_headers(kDefaultHeaders);
        // Runs ahead of the routes, so an unknown path is refused with 401 as well, not told apart
        // by a 404. Handled sends the response as Admitted filled it.
        server_->set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
            return Admitted(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                               : httplib::Server::HandlerResponse::Handled;
        });
        server_->set_error_handler([](const httplib::Request &, httplib::Response &response) {
            // Answers that carry their own sentence, such as the 401 and 503 here, keep it; a
            // route that only sets 404 gets its text from ErrorText.
            if (response.body.empty()) response.set_content(ErrorText(response.status), kPlainText);
        });
    }

    // Basic auth where asked for; a refused request learns nothing but 401.
    bool Admitted(const httplib::Request &request, httplib::Response &response) const {
        if (!settings_.auth || (settings_.metricsOpen && request.path == "/metrics")) return true;
        // A request without the header yields an empty string, which never matches, since the
        // expected value has at least "Basic " in it.
        if (SameSecret(request.get_header_value("Authorization"), expectedAuthorization_)) return true;
        response.status = 401;
        response.set_header("WWW-Authenticate", std::string(kRealm));
        response.set_content("401 Unauthorized\n", kPlainText);
        return false;
    }

    void Route() {
        for (const PageRoute &route : kPageRoutes) {
            // The handler keeps a view, not a copy, so the assets must outlive the server.
            const std::string_view content = PageAssets().at(route.file);
            server_->Get(route.path, [content, type = route.type](const httplib::Request &, httplib::Response &response) {
                response.set_content(content.data(), content.size(), type);
            });
        }
        server_->Get("/chart.js", [this](const httplib::Request &, httplib::Response &response) {
            if (chartScript_.empty()) response.status = 404;
            else response.set_content(chartScript_, "text/javascript; charset=utf-8");
        });
        server_->Get("/api/channels", [](const httplib::Request &, httplib::Response &response) {
            response.set_content(ChannelTypesJson(), kJson);
        });
        server_->Get("/api/readings", [this](const httplib::Request &, httplib::Response &response) {
            response.set_content(LatestJson(), kJson);
        });
        // The page charts the last hour from memory in columns, store or not.
        server_->Get("/api/recent", [this](const httplib::Request &request, httplib::Response &response) {
            AnswerFromMemory(request, response);
        });
        server_->Get("/api/history", [this](const httplib::Request &request, httplib::Response &response) {
            // The answer from memory looks at neither from, to nor resolution.
            if (!settings_.store) return AnswerFromMemory(request, response);
            // The lambda captures by reference, which holds because AnswerFromStore calls it
            // before returning.
            AnswerFromStore(response, [&] { return StoreHistoryJson(*settings_.store, HistoryParametersOf(request)); });
        });
        // Any span for the page's charts; without a store there is none.
        server_->Get("/api/chart", [this](const httplib::Request &request, httplib::Response &response) {
            if (!settings_.store) response.status = 404;
            else AnswerFromStore(response, [&] { return StoreChartJson(*settings_.store, ChartParametersOf(request)); });
        });
        server_->Get("/metrics", [this](const httplib::Request &, httplib::Response &response) {
            response.set_content(MetricsText(state_.Loggers(), state_.Alarms()), std::string(kMetricsContentType));
        });
        server_->Get("/api/alarms", [this](const httplib::Request &, httplib::Response &response) {
            response.set_content(AlarmsJson(), kJson);
        });
        server_->Get("/events", [this](const httplib::Request &, httplib::Response &response) { OpenStream(response); });
    }

    void AnswerFromMemory(const httplib::Request &request, httplib::Response &response) const {
        std::optional<std::string_view> port;
        if (request.has_param("port")) port = request.get_param_value("port");
        response.set_content(RecentJson(state_.Recent(port)), kJson);
    }

    // The sentence of a refusal names the parameter, never what was sent; a
    // port the store does not hold is named, as it was asked for by name.
    static void AnswerFromStore(httplib::Response &response, const std::function<std::string()> &json) {
        try {
            // json() finishes before set_content is called, so an exception leaves no partial body
            // behind. The two specific errors are caught ahead of runtime_error so that they keep
            // their own status; the general case withholds the reason from the viewer.
            response.set_content(json(), kJson);
        } catch (const HistoryParameterError &error) {
            Refuse(response, 400, error);
        } catch (const UnknownPortError &error) {
            Refuse(response, 404, error);
        } catch (const std::runtime_error &) {
            response.status = 500;
            response.set_content("500 the store cannot be read\n", kPlainText);
        }
    }

    static void Refuse(httplib::Response &response, int status, const std::exception &error) {
        response.status = status;
        response.set_content(std::to_string(status) + " " + error.what() + "\n", kPlainText);
    }

    // "?port=a&port=b" gives a and b; no port at all gives an empty list.
    static std::vector<std::string> PortsOf(const httplib::Request &request) {
        std::vector<std::string> ports;
        for (std::size_t i = 0; i < request.get_param_value_count("port"); ++i)
            ports.push_back(request.get_param_value("port", i));
        return ports;
    }

    // Keeps absent and empty apart: without "from" the result is nullopt, with "from=" it is an
    // empty string. Of a repeated parameter the first value counts.
    static std::optional<std::string> OptionalParameter(const httplib::Request &request, const char *name) {
        if (!request.has_param(name)) return std::nullopt;
        return request.get_param_value(name);
    }

    static HistoryParameters HistoryParametersOf(const httplib::Request &request) {
        // The values are matched by position and the last three have one type, so a swapped pair
        // would compile and go unnoticed.
        return {PortsOf(request), OptionalParameter(request, "from"), OptionalParameter(request, "to"),
                OptionalParameter(request, "resolution")};
    }

    static ChartParameters ChartParametersOf(const httplib::Request &request) {
        return {PortsOf(request), OptionalParameter(request, "from"), OptionalParameter(request, "to"),
                OptionalParameter(request, "columns")};
    }

    std::string AlarmsJson() const {
        // Starts as an array so that no alarms give [] and not null.
        reader::Json alarms = reader::Json::array();
        for (const alarm::Status &status : state_.Alarms()) alarms.push_back(alarm::StatusJson(status));
        return reader::WriteJson(alarms);
    }

    std::string LatestJson() const {
        reader::Json records = reader::Json::array();
        for (const LoggerView &view : state_.Loggers()) records.push_back(LoggerRecordJson(view.latest));
        return reader::WriteJson(records);
    }

    // An event stream starts with the latest record of every logger, so
    // that a page that connects again is up to date at once.
    void OpenStream(httplib::Response &response) {
        // Opened before the first records are read from state_: a reading taken in between is
        // queued, so it may be sent twice but is never lost.
        std::shared_ptr<EventStream> stream = hub_.Open();
        if (!stream) {
            response.status = 503;
            response.set_header("Retry-After", std::string(kRetryAfterSeconds));
            response.set_content("503 too many event streams are open\n", kPlainText);
            CloseAfterAnswer(response);
            return;
        }
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, stream, started = false](std::size_t, httplib::DataSink &sink) mutable {
                std::string chunk;
                // At once, not with the next read: a store's reads may be minutes apart.
                if (!started) {
                    started = true;
                    chunk = kReconnectDelay;
                    for (const LoggerView &view : state_.Loggers()) chunk += EventText(view.latest);
                    if (const std::string problem = StoreProblem(); !problem.empty()) chunk += StoreEventText(problem);
                    return sink.write(chunk.data(), chunk.size());
                }
                std::vector<Event> events;
                // Waits at most 15 seconds. Ended stops the stream; a line starting with a colon
                // is a comment that EventSource ignores; waiting events go out together in one
                // write.
                switch (stream->Next(events, kHeartbeat)) {
                    case EventStream::Wait::Ended: return false;
                    case EventStream::Wait::Idle: chunk += ": still here\n\n"; break;
                    case EventStream::Wait::Events:
                        for (const Event &event : events) chunk += *event;
                        break;
                }
                // False when the viewer is gone, which ends the calls; the function below then
                // gives the stream's place back to the hub.
                return sink.write(chunk.data(), chunk.size());
            },
            [this, stream](bool) { hub_.Close(stream); });
    }

    // Returns a copy, because a reference would be read after the lock is released.
    std::string StoreProblem() const {
        const std::lock_guard lock(storeProblemMutex_);
        return storeProblem_;
    }

    void Listen() {
        const ListenAddress &wanted = settings_.listen;
        address_ = wanted;
        // Cleared because a failure that sets no errno, such as a host name that does not resolve,
        // would otherwise be explained by an older error.
        errno = 0;
        // The two calls report differently: one returns the chosen port or a negative number, the
        // other a bool, turned into -1 here so that one test covers both.
        if (wanted.port == 0) address_.port = server_->bind_to_any_port(wanted.host);
        else if (!server_->bind_to_port(wanted.host, wanted.port)) address_.port = -1;
        if (address_.port < 0) {
            // Saved first, since building the message may change errno. The message names the
            // wanted address, because address_ now holds -1.
            const int error = errno;
            throw ServeError("cannot listen on " + Authority(wanted) + (error != 0 ? ": " + std::string(std::strerror(error)) : ""));
        }
        // The library listens with a backlog of 5; a burst of viewers would
        // wait for SYN retries. Listening again only lengthens the queue.
        ::listen(listening_, SOMAXCONN);
        listener_ = std::thread([this] {
            // Blocks until stop() or a failure. The flag set afterwards lets the waiting loop
            // below end even when listening fails at once and is_running() is never seen as true.
            server_->listen_after_bind();
            listenEnded_ = true;
        });
        // A stop() before the listening loop runs would be lost and leave it running.
        while (!server_->is_running() && !listenEnded_) std::this_thread::sleep_for(1ms);
    }

    ServerSettings settings_;
    LiveState state_;
    EventHub hub_;
    std::string chartScript_;
    std::string expectedAuthorization_;
    // Guards storeProblem_, written by TellStoreProblem and read on pool threads when a stream
    // starts.
    mutable std::mutex storeProblemMutex_;
    std::string storeProblem_;
    // Declared after the state, hub and texts its handlers use, so it is destroyed before them.
    std::unique_ptr<httplib::Server> server_;
    ListenAddress address_;
    socket_t listening_ = INVALID_SOCKET;
    std::atomic<bool> listenEnded_{false};
    // Started last and joined in the destructor; destroying a thread that is still joinable would
    // end the program.
    std::thread listener_;
};

WebServer::WebServer(ServerSettings settings, const ReportFunction &report)
    : http_(std::make_unique<Http>(std::move(settings), report)) {}

// Defined here because unique_ptr needs the complete Http to delete it, and the header only
// declares that class.
WebServer::~WebServer() = default;

const ListenAddress &WebServer::Address() const { return http_->Address(); }
std::string WebServer::Url() const { return http_->Url(); }
void WebServer::Take(std::span<const Reading> readings) { http_->Take(readings); }

void WebServer::TakeAlarms(std::vector<alarm::Status> alarms) { http_->TakeAlarms(std::move(alarms)); }
void WebServer::Keep(const std::vector<std::string> &portIds) { http_->Keep(portIds); }
void WebServer::TellStoreProblem(const std::string &problem) { http_->TellStoreProblem(problem); }
std::size_t WebServer::OpenEventStreams() const { return http_->OpenEventStreams(); }

}  // namespace korvex::web
