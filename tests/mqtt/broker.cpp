/*
 * Runs a real mosquitto process for tests, makes the certificates it needs by calling openssl, and
 * records what a subscriber receives. A broker writes its configuration once, with both ports in
 * it, and each start reuses that file and folder, so sessions saved at a stop are found again.
 * Start returns when both listeners accept connections, and a subscriber's constructor returns
 * when its subscription is confirmed, so tests can publish right after. Messages arrive on the
 * mosquitto library's own thread; a mutex guards the list they go into, and a condition variable
 * wakes whoever waits for them.
 */
#include "tests/mqtt/broker.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace korvex::testing {
namespace {

using namespace std::chrono_literals;

// Only a TCP connect, closed again without a word of MQTT: it tells that the port is listening,
// not that a client would be let in.
bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool accepted = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return accepted;
}

std::once_flag libraryReady;

// With -nodes the key is written unencrypted, so neither openssl nor the broker stops to ask for a
// passphrase.
std::vector<std::string> WithNewKey(std::vector<std::string> argv, const std::filesystem::path &keyFile) {
    argv.insert(argv.end(), {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                             keyFile.string()});
    return argv;
}

// Needs at least two arguments, as the error names the program and its subcommand, such as
// "openssl req failed".
void RunOrThrow(const std::vector<std::string> &argv) {
    if (RunProgram(argv) != 0) throw std::runtime_error(argv[0] + " " + argv[1] + " failed");
}

}  // namespace

// The order matters: signing the server certificate reads server.ext, and both signed certificates
// need the key and certificate of "ca".
TestCertificates::TestCertificates() {
    dir_.Write("server.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    MakeCa("ca");
    MakeCa("other-ca");
    MakeSigned("server", "/CN=localhost", true);
    MakeSigned("client", "/CN=korvex-client", false);
}

// -x509 makes openssl req write a self-signed certificate instead of a signing request.
void TestCertificates::MakeCa(const std::string &name) const {
    RunOrThrow(WithNewKey({"openssl", "req", "-x509", "-days", "2", "-subj", "/CN=" + name, "-out",
                           File(name + ".crt").string()},
                          File(name + ".key")));
}

void TestCertificates::MakeSigned(const std::string &name, const std::string &subject, bool server) const {
    RunOrThrow(WithNewKey({"openssl", "req", "-subj", subject, "-out", File(name + ".csr").string()},
                          File(name + ".key")));
    // Always signed by "ca", never by "other-ca". -CAcreateserial makes the CA's serial number
    // file if there is none yet.
    std::vector<std::string> sign{"openssl", "x509", "-req", "-days", "2", "-in", File(name + ".csr").string(),
                                  "-CA", File("ca.crt").string(), "-CAkey", File("ca.key").string(),
                                  "-CAcreateserial", "-out", File(name + ".crt").string()};
    // The host names go in at signing, from the extension file, because the request made above
    // carries none.
    if (server) sign.insert(sign.end(), {"-extfile", File("server.ext").string()});
    RunOrThrow(sign);
}

std::string TestCertificates::ListenerSettings(bool requireClientCertificate) const {
    return "allow_anonymous true\ncafile " + File("ca.crt").string() + "\ncertfile " + File("server.crt").string() +
           "\nkeyfile " + File("server.key").string() + "\n" +
           (requireClientCertificate ? "require_certificate true\n" : "");
}

// The ports are chosen before the configuration is written, since it names them.
// `listenerSettings` comes last because mosquitto applies such options to the listener line above
// them, and per_listener_settings keeps the observer's open access from spreading to the listener
// under test.
Broker::Broker(const std::string &listenerSettings) : port_(FreeLoopbackPort()), observerPort_(FreeLoopbackPort()) {
    // Run as root, mosquitto would switch to its own user, which may not read our files.
    dir_.Write("mosquitto.conf", "user " + std::string(getpwuid(geteuid())->pw_name) + "\n"
                                 "per_listener_settings true\n"
                                 "persistence true\n"
                                 "persistence_location " + dir_.Path().string() + "/\n"
                                 "log_dest file " + (dir_.Path() / "mosquitto.log").string() + "\n"
                                 "listener " + std::to_string(observerPort_) + " 127.0.0.1\n"
                                 "allow_anonymous true\n"
                                 "listener " + std::to_string(port_) + " 127.0.0.1\n" + listenerSettings);
    Start();
}

Broker::~Broker() { Stop(); }

std::string Broker::Url(const std::string &prefix, const std::string &scheme, const std::string &user) const {
    return scheme + "://" + (user.empty() ? "" : user + "@") + "localhost:" + std::to_string(port_) + "/" + prefix;
}

void Broker::Start() {
    // Its log goes to the file the configuration names.
    process_ = std::make_unique<Process>(
        std::vector<std::string>{KORVEX_MOSQUITTO, "-c", (dir_.Path() / "mosquitto.conf").string()}, "/dev/null",
        "/dev/null");
    // Both listeners have to accept, tried every 20 ms for up to 10 seconds.
    for (auto until = std::chrono::steady_clock::now() + 10s; !Accepts(port_) || !Accepts(observerPort_);) {
        if (std::chrono::steady_clock::now() > until) throw std::runtime_error("mosquitto did not start");
        std::this_thread::sleep_for(20ms);
    }
}

// Does nothing when already stopped, so the destructor may follow an explicit Stop.
void Broker::Stop() {
    if (!process_) return;
    // A SIGTERM in mosquitto's first moments can go unheeded: asked again
    // until it ends, so that it still saves its sessions.
    for (int attempt = 0; !process_->Ended(); ++attempt) {
        // Fifty attempts 100 ms apart give SIGTERM about 5 seconds before SIGKILL. A paused broker
        // takes that long to stop, since a stopped process acts on SIGKILL but leaves SIGTERM
        // pending.
        process_->Signal(attempt < 50 ? SIGTERM : SIGKILL);
        std::this_thread::sleep_for(100ms);
    }
    process_.reset();
}

// Needs a running broker: after Stop there is no process to signal.
void Broker::Pause() { process_->Signal(SIGSTOP); }

void Broker::Resume() { process_->Signal(SIGCONT); }

Subscriber::Subscriber(const Broker &broker, const std::string &topicFilter) : topicFilter_(topicFilter) {
    std::call_once(libraryReady, [] { mosquitto_lib_init(); });
    static std::atomic<int> count{0};
    const std::string id = "test-subscriber-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    // `false` asks for a session that outlives the connection, which the broker finds again by
    // client id. The id is therefore fixed for this object and differs from that of other
    // subscribers, as a broker drops the older of two clients with one id.
    client_ = mosquitto_new(id.c_str(), false, this);
    mosquitto_connect_callback_set(client_, &Subscriber::OnConnect);
    mosquitto_message_callback_set(client_, &Subscriber::OnMessage);
    mosquitto_subscribe_callback_set(client_, [](mosquitto *, void *self, int, int, const int *) {
        Subscriber &subscriber = *static_cast<Subscriber *>(self);
        const std::lock_guard lock(subscriber.mutex_);
        subscriber.subscribed_ = true;
        subscriber.arrived_.notify_all();
    });
    mosquitto_reconnect_delay_set(client_, 1, 1, false);
    if (mosquitto_connect(client_, "127.0.0.1", broker.ObserverPort(), 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("the subscriber cannot connect");
    std::unique_lock lock(mutex_);
    // The flag is checked under the lock, so a confirmation that came before the wait isn't
    // missed.
    if (!arrived_.wait_for(lock, 10s, [this] { return subscribed_; }))
        throw std::runtime_error("the subscription was not confirmed");
}

// Disconnecting lets the network thread finish, and loop_stop waits for it. Only then may the
// client and the members its callbacks use go away.
Subscriber::~Subscriber() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
}

// Subscribes on every successful connect, so also after a reconnect. A refused connection never
// subscribes, and the constructor then times out.
void Subscriber::OnConnect(mosquitto *client, void *self, int code) {
    if (code == 0) mosquitto_subscribe(client, nullptr, static_cast<Subscriber *>(self)->topicFilter_.c_str(), 1);
}

void Subscriber::OnMessage(mosquitto *, void *self, const mosquitto_message *message) {
    Subscriber &subscriber = *static_cast<Subscriber *>(self);
    const std::lock_guard lock(subscriber.mutex_);
    // Copied because the library frees the message after the callback. The payload is taken by
    // length, as it may hold zero bytes.
    subscriber.messages_.push_back({message->topic,
                                    std::string(static_cast<const char *>(message->payload),
                                                static_cast<std::size_t>(message->payloadlen)),
                                    message->retain});
    subscriber.arrived_.notify_all();
}

// `done` runs with the mutex held, so it must not call Messages or Payloads on the same
// subscriber, which would lock it again. PayloadsOn works on the list passed in and takes no lock.
bool Subscriber::WaitFor(const std::function<bool(const std::vector<Received> &)> &done,
                         std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return done(messages_); });
}

// Returns a copy, so the caller can read it while more messages arrive.
std::vector<Received> Subscriber::Messages() {
    const std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::string> PayloadsOn(const std::vector<Received> &messages, const std::string &topic) {
    std::vector<std::string> payloads;
    for (const Received &message : messages)
        if (message.topic == topic) payloads.push_back(message.payload);
    return payloads;
}

std::vector<std::string> Subscriber::Payloads(const std::string &topic) { return PayloadsOn(Messages(), topic); }

}  // namespace korvex::testing
