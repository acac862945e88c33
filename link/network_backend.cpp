// Serial servers on the network: "tcp://HOST:PORT" is raw TCP to a server
// whose line is set up on its side; "rfc2217://HOST:PORT" is Telnet with the
// com-port option, through which the line is set up here. The link logic
// sees a port as it sees a local one; what differs is said per operation.
// First: Winsock's header must come before windows.h.
#include "link/socket_api.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>

#include "link/deadline.h"
#include "link/serial_backend.h"
#include "link/slot_table.h"
#include "link/telnet_session.h"
#include "protocol/port_url.h"

namespace korvex {
namespace {

using namespace net;

// Keepalive probes notice a connection that died without a word within about a minute.
constexpr int kKeepIdleSeconds = 30, kKeepIntervalSeconds = 10, kKeepProbes = 3;

// One connection per slot at most; a port handle is the address of its record.
struct Connection {
    std::atomic<bool> taken{false};
    Socket socket = kNoSocket;
    bool telnet = false;
    LineTimeouts timeouts{};  // until SetTimeouts: no waiting at all
    TelnetSession session;
};
constinit std::array<Connection, kSlotCount> connections{};

// Threads may open ports in different slots at once: a record is claimed by
// compare-and-swap rather than under a lock.
Connection *Claim() {
    for (Connection &connection : connections) {
        bool free = false;
        if (connection.taken.compare_exchange_strong(free, true)) return &connection;
    }
    return nullptr;
}

Connection &Of(PortHandle port) { return *reinterpret_cast<Connection *>(port); }

// Tries each address the host resolves to in turn, all within one deadline.
Socket Connect(const PortUrl &url, const Deadline &deadline) {
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(url.port));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (getaddrinfo(url.host, service, &hints, &found) != 0) return kNoSocket;
    Socket socket = kNoSocket;
    for (const addrinfo *address = found; address != nullptr && socket == kNoSocket && !deadline.Expired();
         address = address->ai_next)
        ConnectWithin(address->ai_family, address->ai_addr, static_cast<AddressLength>(address->ai_addrlen),
                      deadline, socket);
    freeaddrinfo(found);
    return socket;
}

// Frames go out at once, not held back to be joined; a dead peer is noticed
// between exchanges too.
void TuneSocket(Socket socket) {
    SetOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
#if defined(TCP_KEEPIDLE)
    SetOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleSeconds);
#endif
#if defined(TCP_KEEPINTVL)
    SetOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalSeconds);
#endif
#if defined(TCP_KEEPCNT)
    SetOption(socket, IPPROTO_TCP, TCP_KEEPCNT, kKeepProbes);
#endif
}

// A reply the server sends in pieces (its character delay ran out between
// two bytes) must not wait behind Nagle's algorithm on the server for our
// delayed acknowledgement of the first piece: acknowledge at once, where
// the platform can (Linux; it clears the request after each receive).
void AcknowledgeAtOnce([[maybe_unused]] Socket socket) {
#if defined(TCP_QUICKACK)
    SetOption(socket, IPPROTO_TCP, TCP_QUICKACK, 1);
#endif
}

// Sends what it can within the deadline: bytes sent, or -1 on failure.
std::ptrdiff_t SendWithin(Socket socket, const std::uint8_t *bytes, std::size_t length, const Deadline &deadline) {
    std::size_t done = 0;
    while (done < length) {
        const std::ptrdiff_t count = Send(socket, bytes + done, length - done);
        if (count > 0) {
            done += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && !WouldBlock()) return -1;
        const Wait wait = WaitFor(socket, Direction::Out, deadline);
        if (wait == Wait::Failed) return -1;
        if (wait == Wait::TimedOut) break;
    }
    return static_cast<std::ptrdiff_t>(done);
}

bool SendAllWithin(Socket socket, const std::uint8_t *bytes, std::size_t length, const Deadline &deadline) {
    return SendWithin(socket, bytes, length, deadline) == static_cast<std::ptrdiff_t>(length);
}

// Runs received bytes through the Telnet session of an rfc2217:// port and
// sends its answers; returns how many data bytes are left at the front.
std::size_t Digest(Connection &connection, std::uint8_t *bytes, std::size_t length) {
    if (!connection.telnet) return length;
    const std::size_t kept = connection.session.Take(bytes, length);
    if (connection.session.OutboxSize() > 0) {
        SendWithin(connection.socket, connection.session.Outbox(), connection.session.OutboxSize(), Deadline(0));
        connection.session.ClearOutbox();
    }
    return kept;
}

// Takes in, without waiting, whatever has arrived outside an exchange: data
// is stale and dropped, Telnet commands are acted on. False when the
// connection has ended.
bool TakeWaiting(Connection &connection) {
    for (;;) {
        std::uint8_t scratch[64];
        const std::ptrdiff_t count = Receive(connection.socket, scratch, sizeof scratch);
        if (count == 0) return false;
        if (count < 0) return WouldBlock();
        Digest(connection, scratch, static_cast<std::size_t>(count));
    }
}

enum class Outcome { Done, TimedOut, Ended };

// Takes in what arrives until `done()` holds or the deadline passes.
template <typename Done>
Outcome TakeUntil(Connection &connection, const Deadline &deadline, Done done) {
    for (;;) {
        if (!TakeWaiting(connection)) return Outcome::Ended;
        if (done()) return Outcome::Done;
        const Wait wait = WaitFor(connection.socket, Direction::In, deadline);
        if (wait == Wait::Failed) return Outcome::Ended;
        if (wait == Wait::TimedOut) return Outcome::TimedOut;
    }
}

// The negotiation, then one round trip through the com-port option once it
// is granted: a busy ser2net negotiates and then hangs up, which ends the
// open here. A refused option is left for Configure to report.
bool Greet(Connection &connection, const Deadline &deadline) {
    TelnetSession &session = connection.session;
    session.Begin();
    const auto &greeting = TelnetSession::kGreeting;
    if (!SendAllWithin(connection.socket, greeting.data(), greeting.size(), deadline) ||
        TakeUntil(connection, deadline, [&] { return session.Negotiated(); }) != Outcome::Done)
        return false;
    if (!session.Granted()) return true;
    std::uint8_t request[kSettingsRequestBytes];
    const std::size_t length = session.SignatureRequest(request);
    return SendAllWithin(connection.socket, request, length, deadline) &&
           TakeUntil(connection, deadline, [&] { return session.SignatureAnswered(); }) == Outcome::Done;
}

void Release(Connection &connection) {
    connection.socket = kNoSocket;
    connection.taken.store(false);
}

// A malformed name, a name that does not resolve, a refused or timed-out
// connect and, for rfc2217://, a server that hangs up or stays silent
// instead of negotiating: all fail here, so the open gives -2.
PortHandle Open(void *, const char *name) {
    PortUrl url;
    if (!ParsePortUrl(name, url) || !StartSockets()) return kClosedPort;
    Connection *connection = Claim();
    if (connection == nullptr) return kClosedPort;
    const Deadline deadline(kNetworkSetupBoundMs);
    connection->socket = Connect(url, deadline);
    connection->telnet = url.scheme == PortUrlScheme::Rfc2217;
    connection->timeouts = {};
    if (connection->socket != kNoSocket) {
        TuneSocket(connection->socket);
        if (!connection->telnet || Greet(*connection, deadline)) return reinterpret_cast<PortHandle>(connection);
        CloseSocket(connection->socket);
    }
    Release(*connection);
    return kClosedPort;
}

// Raw TCP cannot set the line: the server's own settings stand. Over
// rfc2217:// every setting must be answered with the value asked for.
bool Configure(void *, PortHandle port, const LineSettings &line) {
    Connection &connection = Of(port);
    if (!connection.telnet) return true;
    if (!connection.session.Granted()) return false;
    std::uint8_t request[kSettingsRequestBytes];
    const std::size_t length = connection.session.SettingsRequest(line, request);
    const Deadline deadline(kNetworkSetupBoundMs);
    return SendAllWithin(connection.socket, request, length, deadline) &&
           TakeUntil(connection, deadline, [&] { return connection.session.SettingsAnswered(); }) == Outcome::Done &&
           connection.session.SettingsMatch(line);
}

// The queues are the server's and the sockets'; nothing to size.
bool SetQueues(void *, PortHandle, std::uint32_t, std::uint32_t) { return true; }

// Kept with the connection and applied by Read and Write as total
// deadlines; an interval time-out is refused, as nothing could apply it.
bool SetTimeouts(void *, PortHandle port, const LineTimeouts &timeouts) {
    if (timeouts.readIntervalMs != 0) return false;
    Of(port).timeouts = timeouts;
    return true;
}

// No sticky error to clear; what can go wrong between exchanges is that the
// connection ended. What the server sent meanwhile is taken in on the way.
bool ClearError(void *, PortHandle port) { return TakeWaiting(Of(port)); }

// What arrived is dropped. Over rfc2217:// the server drops what it holds
// from the line too, and the purge waits for its answer: whatever the server
// sent before answering is dropped as it comes in, and the frame that
// follows carries the acknowledgement of the answer, so that the server's
// reply is not held back waiting for it (Nagle's algorithm on the server
// against delayed acknowledgements here would cost some 40 ms an exchange).
// Our own output is never purged: it has gone to the server.
bool Purge(void *, PortHandle port) {
    Connection &connection = Of(port);
    if (!TakeWaiting(connection)) return false;
    if (!connection.telnet) return true;
    TelnetSession &session = connection.session;
    std::uint8_t request[kSettingsRequestBytes];
    const std::size_t length = session.PurgeRequest(request);
    const Deadline deadline(kNetworkSetupBoundMs);
    return SendAllWithin(connection.socket, request, length, deadline) &&
           TakeUntil(connection, deadline, [&] { return session.PurgeAnswered(); }) == Outcome::Done;
}

// Over rfc2217:// every 0xFF goes out doubled; the count is of frame bytes
// that went out in full within the write time-out.
std::ptrdiff_t Write(void *, PortHandle port, const std::uint8_t *bytes, std::size_t length) {
    Connection &connection = Of(port);
    const Deadline deadline(connection.timeouts.WriteTotalMs(length));
    if (!connection.telnet) return SendWithin(connection.socket, bytes, length, deadline);
    std::size_t done = 0;
    while (done < length) {
        const std::size_t chunk = std::min(length - done, kFrameSize);
        std::uint8_t escaped[kEscapedFrameBytes];
        const std::size_t escapedLength = TelnetSession::Escape(bytes + done, chunk, escaped);
        const std::ptrdiff_t sent = SendWithin(connection.socket, escaped, escapedLength, deadline);
        if (sent < 0) return -1;
        done += TelnetSession::CarriedBytes(bytes + done, chunk, static_cast<std::size_t>(sent));
        if (static_cast<std::size_t>(sent) < escapedLength) break;
    }
    return static_cast<std::ptrdiff_t>(done);
}

// Puts a reply split over several segments together within the read
// time-out. Each receive asks for no more raw bytes than data bytes are
// still missing (a raw byte carries at most one), so nothing of a later
// reply is taken here and nothing needs buffering.
std::ptrdiff_t Read(void *, PortHandle port, std::uint8_t *bytes, std::size_t length) {
    Connection &connection = Of(port);
    const Deadline deadline(connection.timeouts.ReadTotalMs(length));
    std::size_t done = 0;
    while (done < length) {
        const Wait wait = WaitFor(connection.socket, Direction::In, deadline);
        if (wait == Wait::Failed) return -1;
        if (wait == Wait::TimedOut) break;
        const std::ptrdiff_t count = Receive(connection.socket, bytes + done, length - done);
        if (count == 0) return -1;  // the server hung up
        if (count < 0) {
            if (WouldBlock()) continue;
            return -1;
        }
        done += Digest(connection, bytes + done, static_cast<std::size_t>(count));
        AcknowledgeAtOnce(connection.socket);
    }
    return static_cast<std::ptrdiff_t>(done);
}

// Nothing is sent but the TCP close.
bool Close(void *, PortHandle port) {
    Connection &connection = Of(port);
    const bool closed = CloseSocket(connection.socket);
    Release(connection);
    return closed;
}

// Watches the connection while the line settles: a server that is busy with
// another client says so and hangs up at once.
bool Settle(void *, PortHandle port, std::uint32_t milliseconds) {
    return TakeUntil(Of(port), Deadline(milliseconds), [] { return false; }) != Outcome::Ended;
}

}  // namespace

const SerialBackend kNetworkBackend{.context = nullptr, .open = Open, .configure = Configure,
                                    .setQueues = SetQueues, .setTimeouts = SetTimeouts, .clearError = ClearError,
                                    .purge = Purge, .write = Write, .read = Read, .close = Close, .settle = Settle};

}  // namespace korvex
