// korvex serve as a user runs it, and the real parts it is tested against:
// Chromium through chromedriver (WebDriver over HTTP) and a Prometheus server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/loopback.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace korvex::testing {

using namespace std::chrono_literals;

// korvex serve PORTS... --listen 127.0.0.1:0 ARGS..., once it says where it serves.
class Serve {
public:
    Serve(const TempDir &dir, const std::vector<std::string> &ports, const std::vector<std::string> &args,
          const std::vector<std::string> &extraEnvironment = {});
    const std::string &Url() const { return url_; }
    int Port() const { return port_; }
    std::string Err() const { return FileText(err_); }
    Process &Program() { return *process_; }

private:
    std::filesystem::path err_;
    std::unique_ptr<Process> process_;
    std::string url_;
    int port_ = 0;
};

// GET over plain HTTP on the loopback interface.
struct Answer {
    int status = 0;
    std::string body;
};
Answer HttpGet(int port, const std::string &path);

// A socket connected to 127.0.0.1:port, closed when destroyed.
class RawConnection {
public:
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(RawConnection &&other) noexcept : socket_(std::exchange(other.socket_, -1)) {}
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;
    int Socket() const { return socket_; }
    bool Send(std::string_view bytes);
    // What arrives until the server closes, `complete` says it is all (when
    // given) or `timeout` passes.
    using Complete = std::function<bool(const std::string &)>;
    std::string Receive(std::chrono::milliseconds timeout, const Complete &complete = {});

private:
    int socket_ = -1;
};

// Whether an answer's head has arrived.
bool HeadArrived(const std::string &received);

// The status of the answer to `request` sent as it stands, and the answer; 0 for none.
int RawStatus(int port, std::string_view request, std::string *answer = nullptr);

// Chromium, headless, through chromedriver.
class Browser {
public:
    Browser(const TempDir &dir, const std::string &language);
    ~Browser();
    void Open(const std::string &url);
    void Resize(int width, int height);
    nlohmann::json Script(const std::string &body);  // the body of a function; its return value
    void Screenshot(const std::filesystem::path &png);

private:
    nlohmann::json Command(const std::string &method, const std::string &path, const nlohmann::json &body = {});
    std::unique_ptr<Process> driver_;
    int port_ = 0;
    std::string session_;
};

// A Prometheus server scraping `target` (host:port) every second.
class Prometheus {
public:
    Prometheus(const TempDir &dir, const std::string &target);
    // The result vector of an instant query.
    nlohmann::json Query(const std::string &expression);

private:
    std::unique_ptr<Process> server_;
    int port_ = 0;
};

}  // namespace korvex::testing
