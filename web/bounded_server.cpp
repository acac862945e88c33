#include "web/bounded_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "protocol/utf8_path.h"
#include "web/socket_io.h"

namespace korvex::web {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTimeoutText = "408 request timeout\n";
const std::string kTimeoutAnswer =
    "HTTP/1.1 408 Request Timeout\r\n"
    "Connection: close\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: " +
    std::to_string(kTimeoutText.size()) + "\r\n\r\n" + std::string(kTimeoutText);
// What one receive takes at most; cpp-httplib reads a head a byte at a time.
constexpr std::size_t kReadBuffer = 4096;

struct Timeouts {
    Clock::duration read;   // one read
    Clock::duration write;  // one write
    Clock::duration idle;   // between requests on a kept-alive connection
};

// Whether `socket` is ready to `wait` for (or closed) or gets so before `until`.
bool Ready(socket_t socket, SocketWait wait, Clock::time_point until) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        const int ready = PollOne(socket, wait, static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX)));
        if (ready > 0) return true;
        if (ready < 0 ? !LastCallInterrupted() : Clock::now() >= until) return false;
    }
}

// A call on the non-blocking `socket`, again each time it would have blocked
// and the socket got ready before `until`.
template <typename Call>
ssize_t WhenReady(socket_t socket, SocketWait wait, Clock::time_point until, Call call) {
    for (;;) {
        const ssize_t done = call();
        if (done >= 0) return done;
        if (LastCallInterrupted()) continue;
        if (!LastCallWouldBlock() || !Ready(socket, wait, until)) return -1;
    }
}

using AddressOf = decltype(&::getpeername);

void Endpoint(socket_t socket, AddressOf addressOf, std::string &ip, int &port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    std::array<char, NI_MAXHOST> host{};
    std::array<char, NI_MAXSERV> service{};
    if (addressOf(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
        getnameinfo(reinterpret_cast<sockaddr *>(&address), length, host.data(), host.size(), service.data(),
                    service.size(), NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host.data();
    port = std::atoi(service.data());
}

// When the connection the pool thread serves was accepted.
thread_local Clock::time_point tAccepted;
// The answer being made ends its connection.
thread_local bool tCloseAfterAnswer = false;

// cpp-httplib's pool, its connections stamped with the time they were
// accepted: a connection that waited for a thread has had that much of its
// first request's time, so that, behind slow clients, it is cut off as soon as
// a thread takes it unless its request is there.
class ConnectionPool final : public httplib::TaskQueue {
public:
    explicit ConnectionPool(std::size_t threads) : pool_(threads) {}
    void enqueue(std::function<void()> serve) override {
        pool_.enqueue([serve = std::move(serve), accepted = Clock::now()] {
            tAccepted = accepted;
            serve();
        });
    }
    void shutdown() override { pool_.shutdown(); }

private:
    httplib::ThreadPool pool_;
};

// One connection as cpp-httplib reads and writes it. A read waits the read
// time-out at most and never past the deadline of the request it belongs to;
// past that the client is answered 408 and the connection fails from then on
// (so that cpp-httplib's own 400 for a cut-off head never follows).
class Connection : public httplib::Stream {
public:
    Connection(socket_t socket, const Timeouts &timeouts)
        : socket_(socket), timeouts_(timeouts), deadline_(tAccepted + kRequestDeadline) {
        SetNonBlocking(socket);
    }

    // Whether the client begins a request before the idle time-out.
    bool RequestBegins() const {
        return Buffered() || Ready(socket_, SocketWait::Read, std::min(Clock::now() + timeouts_.idle, deadline_));
    }
    // The answer is out: the next request's time starts now.
    void AwaitNextRequest() { deadline_ = Clock::now() + kRequestDeadline; }

    bool is_readable() const override { return !failed_ && (Buffered() || Ready(socket_, SocketWait::Read, ReadUntil())); }
    bool is_writable() const override { return !failed_ && Ready(socket_, SocketWait::Write, Clock::now() + timeouts_.write); }

    ssize_t read(char *data, size_t size) override {
        if (failed_) return -1;
        if (begin_ == end_) {
            const ssize_t got = Receive(buffer_.data(), buffer_.size(), ReadUntil());
            if (got <= 0) {
                if (got < 0 && Clock::now() >= deadline_) AnswerTimeout();
                return got;
            }
            begin_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        const std::size_t taken = std::min(size, end_ - begin_);
        std::memcpy(data, buffer_.data() + begin_, taken);
        begin_ += taken;
        return static_cast<ssize_t>(taken);
    }

    ssize_t write(const char *data, size_t size) override {
        return failed_ ? -1 : Send(data, size, Clock::now() + timeouts_.write);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { Endpoint(socket_, getpeername, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { Endpoint(socket_, getsockname, ip, port); }
    socket_t socket() const override { return socket_; }

protected:
    // As recv and send, for no longer than until `until`.
    virtual ssize_t Receive(char *data, std::size_t size, Clock::time_point until) = 0;
    virtual ssize_t Send(const char *data, std::size_t size, Clock::time_point until) = 0;
    // Bytes received but not yet handed out below this class.
    virtual bool Pending() const { return false; }

    Clock::time_point Deadline() const { return deadline_; }

private:
    bool Buffered() const { return begin_ < end_ || Pending(); }
    Clock::time_point ReadUntil() const { return std::min(Clock::now() + timeouts_.read, deadline_); }

    void AnswerTimeout() {
        Send(kTimeoutAnswer.data(), kTimeoutAnswer.size(), Clock::now() + timeouts_.write);
        failed_ = true;
    }

    socket_t socket_;
    Timeouts timeouts_;
    Clock::time_point deadline_;
    bool failed_ = false;
    std::array<char, kReadBuffer> buffer_{};
    std::size_t begin_ = 0, end_ = 0;
};

class PlainConnection final : public Connection {
public:
    using Connection::Connection;

private:
    ssize_t Receive(char *data, std::size_t size, Clock::time_point until) override {
        return WhenReady(socket(), SocketWait::Read, until, [&] { return ReceiveSome(socket(), data, size); });
    }
    ssize_t Send(const char *data, std::size_t size, Clock::time_point until) override {
        return WhenReady(socket(), SocketWait::Write, until, [&] { return SendSome(socket(), data, size); });
    }
};

class TlsConnection final : public Connection {
public:
    TlsConnection(socket_t socket, SSL_CTX *context, const Timeouts &timeouts)
        : Connection(socket, timeouts), tls_(SSL_new(context)) {
        if (tls_) SSL_set_fd(tls_.get(), static_cast<int>(socket));
    }
    // Tells the client the end (close_notify) without waiting for its own.
    ~TlsConnection() override {
        if (open_ && !broken_) SSL_shutdown(tls_.get());
    }
    TlsConnection(const TlsConnection &) = delete;
    TlsConnection &operator=(const TlsConnection &) = delete;

    // The handshake counts towards the first request's time.
    bool Handshake() {
        open_ = tls_ && Call(Deadline(), [&] { return SSL_accept(tls_.get()); }) > 0;
        return open_;
    }

private:
    ssize_t Receive(char *data, std::size_t size, Clock::time_point until) override {
        return Call(until, [&] { return SSL_read(tls_.get(), data, static_cast<int>(std::min<std::size_t>(size, INT_MAX))); });
    }
    ssize_t Send(const char *data, std::size_t size, Clock::time_point until) override {
        return Call(until, [&] { return SSL_write(tls_.get(), data, static_cast<int>(std::min<std::size_t>(size, INT_MAX))); });
    }
    bool Pending() const override { return SSL_pending(tls_.get()) > 0; }

    // A TLS call, again each time TLS waits for the socket and the socket got
    // ready before `until`; 0 when the client ended TLS.
    template <typename TlsCall>
    ssize_t Call(Clock::time_point until, TlsCall call) {
        for (;;) {
            ERR_clear_error();
            const int done = call();
            if (done > 0) return done;
            switch (SSL_get_error(tls_.get(), done)) {
                case SSL_ERROR_ZERO_RETURN: return 0;
                case SSL_ERROR_WANT_READ:
                    if (Ready(socket(), SocketWait::Read, until)) continue;
                    return -1;
                case SSL_ERROR_WANT_WRITE:
                    if (Ready(socket(), SocketWait::Write, until)) continue;
                    return -1;
                default:
                    // After a fatal error TLS must not be shut down.
                    broken_ = true;
                    return -1;
            }
        }
    }

    struct FreeTls {
        void operator()(SSL *tls) const { SSL_free(tls); }
    };
    std::unique_ptr<SSL, FreeTls> tls_;
    bool open_ = false, broken_ = false;
};

// Overrides a private member of cpp-httplib and calls a protected one, as the
// version web/CMakeLists.txt checks for has them.
template <typename Base>
class BoundedServer final : public Base {
public:
    template <typename... BaseArguments>
    explicit BoundedServer(std::size_t threads, BaseArguments... arguments) : Base(arguments...) {
        this->new_task_queue = [threads] { return new ConnectionPool(threads); };
    }

private:
    bool process_and_close_socket(socket_t socket) override {
        const bool served = ServeConnection(socket);
        ShutdownAndClose(socket);
        return served;
    }

    bool ServeConnection(socket_t socket) {
        if constexpr (std::is_base_of_v<httplib::SSLServer, Base>) {
            TlsConnection connection(socket, this->ssl_context(), ConnectionTimeouts());
            return connection.Handshake() && Serve(connection);
        } else {
            PlainConnection connection(socket, ConnectionTimeouts());
            return Serve(connection);
        }
    }

    // Requests one after the other while the client keeps the connection,
    // up to cpp-httplib's keep-alive count; until the server stops.
    bool Serve(Connection &connection) {
        bool served = false;
        for (std::size_t left = this->keep_alive_max_count_;
             left > 0 && this->svr_sock_ != INVALID_SOCKET && connection.RequestBegins(); --left) {
            bool closed = false;
            tCloseAfterAnswer = false;
            served = this->process_request(connection, left == 1, closed, nullptr);
            if (!served || closed || tCloseAfterAnswer) break;
            connection.AwaitNextRequest();
        }
        return served;
    }

    Timeouts ConnectionTimeouts() const {
        using std::chrono::microseconds, std::chrono::seconds;
        return {seconds(this->read_timeout_sec_) + microseconds(this->read_timeout_usec_),
                seconds(this->write_timeout_sec_) + microseconds(this->write_timeout_usec_),
                seconds(this->keep_alive_timeout_sec_)};
    }
};

}  // namespace

void CloseAfterAnswer(httplib::Response &response) {
    response.set_header("Connection", "close");
    tCloseAfterAnswer = true;
}

std::unique_ptr<httplib::Server> NewBoundedServer(std::size_t threads) {
    return std::make_unique<BoundedServer<httplib::Server>>(threads);
}

std::unique_ptr<httplib::Server> NewBoundedTlsServer(std::size_t threads, const std::filesystem::path &certificate,
                                                     const std::filesystem::path &key) {
    auto server = std::make_unique<BoundedServer<httplib::SSLServer>>(threads, Utf8Name(certificate).c_str(),
                                                                         Utf8Name(key).c_str());
    if (!server->is_valid()) return nullptr;
    return server;
}

}  // namespace korvex::web
