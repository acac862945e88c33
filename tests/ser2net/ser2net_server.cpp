#include "tests/ser2net/ser2net_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace korvex::testing {
namespace {

using namespace std::chrono_literals;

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

int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    close(fd);
    if (!bound) throw std::runtime_error("no free loopback port");
    return ntohs(address.sin_port);
}

Ser2net::Ser2net(const std::string &device) : rawPort_(FreeLoopbackPort()), rfc2217Port_(FreeLoopbackPort()) {
    while (rfc2217Port_ == rawPort_) rfc2217Port_ = FreeLoopbackPort();  // nothing held the first
    char pattern[] = "/tmp/korvex-ser2net.XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary directory for ser2net");
    directory_ = pattern;
    configPath_ = directory_ + "/ser2net.yaml";
    std::ofstream(configPath_)
        << Connection("raw", "tcp,127.0.0.1," + std::to_string(rawPort_), device, "9600n81")
        << Connection("rfc2217", "telnet(rfc2217),tcp,127.0.0.1," + std::to_string(rfc2217Port_), device,
                      kRfc2217InitialLine);
    Start();
}

Ser2net::~Ser2net() {
    Stop();
    std::filesystem::remove_all(directory_);
}

// In the foreground (-n), without UUCP lock files (-u), with its own
// configuration and pid file; its output goes to a log beside them.
void Ser2net::Start() {
    const std::string log = directory_ + "/ser2net.log", pidFile = directory_ + "/ser2net.pid";
    const char *argv[] = {KORVEX_SER2NET, "-n", "-u", "-c", configPath_.c_str(), "-P", pidFile.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int spawned = posix_spawn(&pid_, KORVEX_SER2NET, &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " KORVEX_SER2NET);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!(Listening(rawPort_) && Listening(rfc2217Port_))) {
        if (std::chrono::steady_clock::now() > until) {
            Stop();
            throw std::runtime_error("ser2net did not come up; see " + log);
        }
        std::this_thread::sleep_for(10ms);
    }
}

void Ser2net::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace korvex::testing
