// First: Winsock's header must come before windows.h.
#include "link/socket_api.h"

#include "ports/network_diagnosis.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "protocol/port_url.h"

namespace korvex::ports {
namespace {

using namespace net;

// A busy ser2net says so and hangs up within a round trip of the connect;
// a connection still open this long later was taken.
constexpr std::uint32_t kBusyWatchMs = 1000;
// A connect gets at least this, however long the open took: enough for a
// refusal to come back from the network, short beside the bound.
constexpr std::int64_t kLeastConnectLookMs = 200;

// What is left of the library's bound after an open that took `openTook`.
std::uint32_t ConnectBudgetMs(std::chrono::milliseconds openTook) {
    const std::int64_t left = std::int64_t{kNetworkSetupBoundMs} - openTook.count();
    return static_cast<std::uint32_t>(std::clamp(left, kLeastConnectLookMs, std::int64_t{kNetworkSetupBoundMs}));
}

// HOST:PORT as the user would write it, an IPv6 address in brackets.
std::string Where(const PortUrl &url) {
    const std::string_view host(url.host);
    const bool ipv6 = host.find(':') != std::string_view::npos;
    std::string where;
    where.append(ipv6 ? "[" : "").append(host).append(ipv6 ? "]" : "");
    return where.append(":").append(std::to_string(url.port));
}

// Whether the server ends the connection within the watch, taking in and
// dropping whatever it says first (ser2net: "Port already in use").
bool ClosesAtOnce(Socket socket) {
    const Deadline deadline(kBusyWatchMs);
    for (;;) {
        const Wait wait = WaitFor(socket, Direction::In, deadline);
        if (wait == Wait::TimedOut) return false;
        if (wait == Wait::Failed) return true;
        std::uint8_t said[256];
        const std::ptrdiff_t count = Receive(socket, said, sizeof said);
        if (count == 0 || (count < 0 && !WouldBlock())) return true;
    }
}

}  // namespace

std::optional<std::string> WhyNetworkOpenFails(const std::string &name, std::chrono::milliseconds openTook) {
    PortUrl url;
    if (!ParsePortUrl(name.c_str(), url))
        return "not a network port: write tcp://HOST:PORT or rfc2217://HOST:PORT, with HOST a name, an IPv4 "
               "address or an IPv6 address in brackets and PORT 1 to 65535";
    if (!StartSockets()) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (getaddrinfo(url.host, std::to_string(url.port).c_str(), &hints, &found) != 0)
        return "the host name " + std::string(url.host) + " does not resolve";
    const Deadline deadline(ConnectBudgetMs(openTook));
    ConnectOutcome outcome = ConnectOutcome::Refused;
    Socket socket = kNoSocket;
    for (const addrinfo *address = found;
         address != nullptr && outcome != ConnectOutcome::Connected && !deadline.Expired(); address = address->ai_next)
        outcome = ConnectWithin(address->ai_family, address->ai_addr, static_cast<AddressLength>(address->ai_addrlen),
                                deadline, socket);
    freeaddrinfo(found);
    const std::string where = Where(url);
    if (outcome == ConnectOutcome::Refused) return where + " refused the connection (no server on that port?)";
    if (outcome == ConnectOutcome::TimedOut)
        return "no connection to " + where + " within " + std::to_string(kNetworkSetupBoundMs / 1000) + " s";
    const bool busy = ClosesAtOnce(socket);
    CloseSocket(socket);
    if (busy) return where + " closed the connection at once: the port is busy on the server (another client holds it)";
    return std::nullopt;
}

}  // namespace korvex::ports
