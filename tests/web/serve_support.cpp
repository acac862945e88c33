/*
 * Starts the programs that the web tests need, korvex serve, chromedriver and Prometheus, and
 * talks to them over loopback. Each constructor that starts one returns only when the program is
 * ready and throws otherwise, so a test can use the object at once. Serve learns its port from
 * what the program prints, while Browser and Prometheus pick a free one and pass it on. Browser
 * sends its work through Command under the session opened in its constructor. HttpGet makes
 * ordinary requests and the readiness polls; RawConnection sends bytes exactly as given, for
 * requests an HTTP client would not make.
 */
#include "tests/web/serve_support.h"

#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace korvex::testing {

Serve::Serve(const TempDir &dir, const std::vector<std::string> &ports, const std::vector<std::string> &args,
             const std::vector<std::string> &extraEnvironment)
    : err_(dir.Path() / "serve.err") {
    std::vector<std::string> command{KORVEX_PROGRAM, "serve"};
    command.insert(command.end(), ports.begin(), ports.end());
    // Port 0 lets the system choose, so servers running side by side cannot collide; the real port
    // is read back from stderr below.
    command.insert(command.end(), {"--listen", "127.0.0.1:0"});
    command.insert(command.end(), args.begin(), args.end());
    process_ = std::make_unique<Process>(command, dir.Path() / "serve.out", err_, extraEnvironment);
    const std::regex serving("serving on (https?://127\\.0\\.0\\.1:([0-9]+)/)");
    // The matches point into the text, which must outlive them.
    std::string err;
    std::smatch found;
    // The result can be ignored because a search without a match leaves found empty, which the
    // next check tests.
    WaitFor(
        [&] {
            err = Err();
            return std::regex_search(err, found, serving);
        },
        10s);
    if (found.empty()) throw std::runtime_error("korvex serve did not start: " + Err());
    url_ = found[1];
    port_ = std::stoi(found[2]);
}

// No connection gives an empty Answer rather than an exception, which lets the constructors below
// poll a program that is not listening yet.
Answer HttpGet(int port, const std::string &path) {
    httplib::Client client("127.0.0.1", port);
    const auto answer = client.Get(path);
    if (!answer) return {};
    return {answer->status, answer->body};
}

RawConnection::RawConnection(int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (socket_ < 0 || connect(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

RawConnection::~RawConnection() {
    if (socket_ >= 0) close(socket_);
}

// One send may take only part of the bytes, so the rest is offered again until none is left. False
// means the connection failed on the way.
bool RawConnection::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
        // and end the whole test program.
        const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Collects bytes until complete is satisfied, the peer closes, an error occurs or the time is up,
// and returns what came in without saying which. Without a complete function it reads until one of
// the others.
std::string RawConnection::Receive(std::chrono::milliseconds timeout, const Complete &complete) {
    std::string received;
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The time left is worked out anew each round, so a server that sends a byte now and then
        // cannot stretch the wait past the timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd ready{socket_, POLLIN, 0};
        // The check for zero or less must come before poll, which takes a negative timeout as
        // waiting without end.
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return received;
        char buffer[4096];
        const ssize_t got = recv(socket_, buffer, sizeof buffer, 0);
        if (got <= 0) return received;
        received.append(buffer, static_cast<std::size_t>(got));
        // Asks about all the text so far, not the last chunk, since a header or the blank line may
        // be split between two.
        if (complete && complete(received)) return received;
    }
}

bool HeadArrived(const std::string &received) { return received.find("\r\n\r\n") != std::string::npos; }

// Sends the request as it is and returns the status code, or 0 if no HTTP/1.1 status line came
// back.
int RawStatus(int port, std::string_view request, std::string *answer) {
    RawConnection connection(port);
    // Receive runs even if sending failed part way, as the server may have answered before it had
    // read everything.
    connection.Send(request);
    // The head, then the body its Content-Length announces.
    const std::string received = connection.Receive(10s, [](const std::string &text) {
        static const std::regex length("\r\nContent-Length: ([0-9]+)\r\n", std::regex::icase);
        const std::size_t headEnd = text.find("\r\n\r\n");
        std::smatch found;
        // With the head ending at 80 and a length of 5 the answer is complete at 80 + 4 + 5 = 89
        // bytes. An answer without a Content-Length is read until the server closes or 10 seconds
        // pass.
        return headEnd != std::string::npos && std::regex_search(text, found, length) &&
               text.size() >= headEnd + 4 + std::stoul(found[1]);
    });
    if (answer != nullptr) *answer = received;
    // "HTTP/1.1 " takes 9 characters and the code 3 more, so anything shorter than 12 has no code
    // to read.
    if (received.rfind("HTTP/1.1 ", 0) != 0 || received.size() < 12) return 0;
    return std::stoi(received.substr(9, 3));
}

Browser::Browser(const TempDir &dir, const std::string &language) : port_(FreeLoopbackPort()) {
    driver_ = std::make_unique<Process>(
        std::vector<std::string>{KORVEX_CHROMEDRIVER, "--port=" + std::to_string(port_)},
        dir.Path() / "chromedriver.out", dir.Path() / "chromedriver.err");
    if (!WaitFor([&] { return HttpGet(port_, "/status").status == 200; }, 20s))
        throw std::runtime_error("chromedriver did not start");
    // As root in CI: no sandbox; nothing that talks to the network on its own.
    const nlohmann::json args{"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                              "--disable-background-networking", "--disable-component-update", "--disable-sync",
                              "--disable-dev-shm-usage", "--user-data-dir=" + (dir.Path() / "chromium").string(),
                              "--lang=" + language, "--window-size=1280,1000"};
    // The language is set as a preference too, beside the --lang switch.
    const nlohmann::json options{{"binary", KORVEX_CHROMIUM},
                                 {"args", args},
                                 {"prefs", {{"intl", {{"accept_languages", language}}}}}};
    const nlohmann::json capabilities{
        {"capabilities", {{"alwaysMatch", {{"browserName", "chrome"}, {"goog:chromeOptions", options}}}}}};
    session_ = Command("POST", "/session", capabilities).at("sessionId");
}

Browser::~Browser() {
    // driver_ is destroyed only after this body, so chromedriver is still there to end the session
    // and close the browser.
    if (!session_.empty()) Command("DELETE", "/session/" + session_);
}

// Sends one WebDriver command and returns the "value" that its replies are wrapped in. No answer,
// or a status other than 200, becomes an exception, so an error in a test's script surfaces with
// chromedriver's own text.
nlohmann::json Browser::Command(const std::string &method, const std::string &path, const nlohmann::json &body) {
    httplib::Client client("127.0.0.1", port_);
    // Opening a session or loading a page keeps the reply waiting until it is done.
    client.set_read_timeout(60, 0);
    // WebDriver wants a JSON object with every POST, so a command without a body sends an empty
    // one.
    const auto answer = method == "POST"     ? client.Post(path, body.is_null() ? "{}" : body.dump(), "application/json")
                        : method == "DELETE" ? client.Delete(path)
                                             : client.Get(path);
    if (!answer) throw std::runtime_error("chromedriver gave no answer to " + path);
    const nlohmann::json reply = nlohmann::json::parse(answer->body);
    if (answer->status != 200) throw std::runtime_error("chromedriver: " + answer->body);
    return reply.at("value");
}

// Returns once the page has loaded; what its scripts fetch later may still be missing, which is
// why tests wait for content.
void Browser::Open(const std::string &url) { Command("POST", "/session/" + session_ + "/url", {{"url", url}}); }

void Browser::Resize(int width, int height) {
    Command("POST", "/session/" + session_ + "/window/rect", {{"width", width}, {"height", height}});
}

// The text is run as the body of a function, so it needs a return to give a value back.
nlohmann::json Browser::Script(const std::string &body) {
    return Command("POST", "/session/" + session_ + "/execute/sync",
                   {{"script", body}, {"args", nlohmann::json::array()}});
}

void Browser::Screenshot(const std::filesystem::path &png) {
    const std::string encoded = Command("GET", "/session/" + session_ + "/screenshot");
    // Four base64 characters hold three bytes, so this is the size with padding still counted.
    std::string bytes(encoded.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(bytes.data()),
                                       reinterpret_cast<const unsigned char *>(encoded.data()),
                                       static_cast<int>(encoded.size()));
    // EVP_DecodeBlock counts padding as zero bytes, which would end up at the end of the file.
    // "QUI=" decodes to 3 bytes with 1 of padding, leaving the 2 bytes of "AB".
    const std::size_t padding = encoded.size() - encoded.find_last_not_of('=') - 1;
    bytes.resize(static_cast<std::size_t>(length) - padding);
    std::ofstream(png, std::ios::binary) << bytes;
}

Prometheus::Prometheus(const TempDir &dir, const std::string &target) : port_(FreeLoopbackPort()) {
    const auto config = dir.Path() / "prometheus.yml";
    // The stream is a temporary, so the file is written and closed before the server reads it.
    // Scraping every second lets a test see a change soon.
    std::ofstream(config) << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                             "scrape_configs:\n  - job_name: korvex\n    static_configs:\n      - targets: ['"
                          << target << "']\n";
    std::filesystem::create_directories(dir.Path() / "tsdb");
    server_ = std::make_unique<Process>(
        std::vector<std::string>{KORVEX_PROMETHEUS, "--config.file=" + config.string(),
                                 "--storage.tsdb.path=" + (dir.Path() / "tsdb").string(),
                                 "--web.listen-address=127.0.0.1:" + std::to_string(port_), "--log.level=warn"},
        dir.Path() / "prometheus.out", dir.Path() / "prometheus.err");
    if (!WaitFor([&] { return HttpGet(port_, "/-/ready").status == 200; }, 30s))
        throw std::runtime_error("prometheus did not start: " + FileText(dir.Path() / "prometheus.err"));
}

// A failed request gives an empty array, the same as a query that matches no series, so callers
// can poll without catching anything. Passing the expression as a parameter has httplib escape its
// braces and quotes.
nlohmann::json Prometheus::Query(const std::string &expression) {
    httplib::Client client("127.0.0.1", port_);
    const auto answer = client.Get("/api/v1/query", httplib::Params{{"query", expression}}, httplib::Headers{});
    if (!answer || answer->status != 200) return nlohmann::json::array();
    return nlohmann::json::parse(answer->body).at("data").at("result");
}

}  // namespace korvex::testing
