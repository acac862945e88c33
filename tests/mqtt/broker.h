// A real mosquitto broker for tests, on a free port of 127.0.0.1 with a
// configuration of its own in a temporary folder, and a subscriber that
// records what arrives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

struct mosquitto;
struct mosquitto_message;

namespace korvex::testing {

// Made with openssl for a test run: a CA ("ca.crt", "ca.key"), a server
// certificate for localhost signed by it ("server.crt", "server.key"), a
// client certificate ("client.crt", "client.key") and a second CA that
// signed none of them ("other-ca.crt").
class TestCertificates {
public:
    TestCertificates();
    std::filesystem::path File(const std::string &name) const { return dir_.Path() / name; }
    // A TLS listener with the server certificate, optionally asking for a client certificate.
    std::string ListenerSettings(bool requireClientCertificate) const;

private:
    void MakeCa(const std::string &name) const;
    void MakeSigned(const std::string &name, const std::string &subject, bool server) const;

    TempDir dir_;
};

class Broker {
public:
    // `listenerSettings` go below the line of the listener under test (TLS
    // files, password file).
    explicit Broker(const std::string &listenerSettings = "allow_anonymous true\n");
    ~Broker();
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;

    int Port() const { return port_; }
    // A second listener, plain and open to all, for subscribers that watch.
    int ObserverPort() const { return observerPort_; }
    std::string Url(const std::string &prefix, const std::string &scheme = "mqtt", const std::string &user = "") const;
    // Stopped brokers keep their sessions (persistence), so that a
    // subscriber's queued messages survive a restart.
    void Stop();
    void Start();
    // SIGSTOP and SIGCONT: a broker that hangs, its connections open.
    void Pause();
    void Resume();
    const TempDir &Folder() const { return dir_; }
    pid_t Pid() const { return process_->Pid(); }
    // SIGSTOP freezes it as a hung machine would; SIGCONT lets it go on.
    void Signal(int signal) const { process_->Signal(signal); }

private:
    TempDir dir_;
    int port_;
    int observerPort_;
    std::unique_ptr<Process> process_;
};

struct Received {
    std::string topic;
    std::string payload;
    bool retained;
};

// The payloads of the messages on `topic`, in order of arrival.
std::vector<std::string> PayloadsOn(const std::vector<Received> &messages, const std::string &topic);

// A durable QoS 1 subscription to `topicFilter` that reconnects on its own.
class Subscriber {
public:
    Subscriber(const Broker &broker, const std::string &topicFilter);
    ~Subscriber();
    Subscriber(const Subscriber &) = delete;
    Subscriber &operator=(const Subscriber &) = delete;

    // True once `done` holds for what has arrived, within `timeout`.
    bool WaitFor(const std::function<bool(const std::vector<Received> &)> &done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<Received> Messages();
    std::vector<std::string> Payloads(const std::string &topic);

private:
    static void OnConnect(mosquitto *client, void *self, int code);
    static void OnMessage(mosquitto *client, void *self, const mosquitto_message *message);

    std::string topicFilter_;
    mosquitto *client_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    bool subscribed_ = false;
    std::vector<Received> messages_;
};

}  // namespace korvex::testing
