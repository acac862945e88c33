#include "tests/ser2net/ser2net_server.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace korvex::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char *kConfig = "ser2net.yaml";

// Whether something listens on the loopback port, seen in the kernel's
// table rather than by connecting: a connection would be a client to ser2net.
bool Listening(int port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        char address[64], state[8];
        if (std::sscanf(line.c_str(), "%*s %63s %*s %7s", address, state) == 2 && local == std::string(address) &&
            std::string(state) == "0A")
            return true;
    }
    return false;
}

std::string Connection(const char *name, const std::string &accepter, const std::string &device,
                       const std::string &line) {
    return std::string("connection: &") + name + "\n  accepter: " + accepter + "\n  connector: serialdev," +
           device + "," + line + ",local\n  options:\n    max-connections: 1\n";
}

}  // namespace

Ser2net::Ser2net(const std::string &device) : rawPort_(FreeLoopbackPort()), rfc2217Port_(FreeLoopbackPort()) {
    while (rfc2217Port_ == rawPort_) rfc2217Port_ = FreeLoopbackPort();  // nothing held the first
    dir_.Write(kConfig, Connection("raw", "tcp,127.0.0.1," + std::to_string(rawPort_), device, "9600n81") +
                            Connection("rfc2217", "telnet(rfc2217),tcp,127.0.0.1," + std::to_string(rfc2217Port_),
                                       device, kRfc2217InitialLine));
    Start();
}

Ser2net::~Ser2net() { Stop(); }

// In the foreground (-n), without UUCP lock files (-u), with its own
// configuration and pid file; its output goes to a log beside them.
void Ser2net::Start() {
    const std::filesystem::path log = dir_.Path() / "ser2net.log";
    process_ = std::make_unique<Process>(std::vector<std::string>{KORVEX_SER2NET, "-n", "-u", "-c",
                                                                  (dir_.Path() / kConfig).string(), "-P",
                                                                  (dir_.Path() / "ser2net.pid").string()},
                                         log, log);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!(Listening(rawPort_) && Listening(rfc2217Port_))) {
        if (std::chrono::steady_clock::now() > until) {
            Stop();
            throw std::runtime_error("ser2net did not come up; see " + log.string());
        }
        std::this_thread::sleep_for(10ms);
    }
}

void Ser2net::Stop() {
    if (!process_) return;
    process_->Signal(SIGTERM);
    process_->Wait();
    process_.reset();
}

}  // namespace korvex::testing
