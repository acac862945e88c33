// A real ser2net in front of a pseudo-terminal (the simulator's), on free
// loopback ports with a configuration of its own: one raw TCP accepter and
// one RFC 2217 accepter, each taking one client at a time. Started by the
// test that needs it and stopped with it.
#pragma once

#include <memory>
#include <string>

#include "tests/support/loopback.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace korvex::testing {

class Ser2net {
public:
    // The device the RFC 2217 accepter opens its line with before a client
    // sets it: deliberately not 9600 8N1, so that a test sees the client's settings.
    static constexpr const char *kRfc2217InitialLine = "19200e72";

    // Starts ser2net for `device`; throws std::runtime_error if it does not come up.
    explicit Ser2net(const std::string &device);
    ~Ser2net();
    Ser2net(const Ser2net &) = delete;
    Ser2net &operator=(const Ser2net &) = delete;

    std::string RawUrl() const { return "tcp://127.0.0.1:" + std::to_string(rawPort_); }
    std::string Rfc2217Url() const { return "rfc2217://127.0.0.1:" + std::to_string(rfc2217Port_); }
    int RawPort() const { return rawPort_; }

    // Stops the server (its clients' connections end) and starts it again
    // on the same ports.
    void Stop();
    void Start();

private:
    TempDir dir_;
    int rawPort_;
    int rfc2217Port_;
    std::unique_ptr<Process> process_;
};

}  // namespace korvex::testing
