// Network port names: "tcp://HOST:PORT" (raw TCP to a serial server whose
// line is set up on the server) and "rfc2217://HOST:PORT" (Telnet with the
// com-port option, which lets the client set the line). HOST is a name, an
// IPv4 address or an IPv6 address in brackets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex {

enum class PortUrlScheme : std::uint8_t { RawTcp, Rfc2217 };

// Resolving and connecting to a network port end within this bound, or the
// open fails (-2); so does each later round trip to the server: the Telnet
// negotiation and the line settings at open, the purge before each exchange.
inline constexpr std::uint32_t kNetworkSetupBoundMs = 2000;

// The longest DNS name.
inline constexpr std::size_t kMaxPortUrlHost = 253;

struct PortUrl {
    PortUrlScheme scheme;
    char host[kMaxPortUrlHost + 1];  // NUL-terminated; an IPv6 address without its brackets
    std::uint16_t port;              // 1..65535
};

// Whether `name` starts with one of the network schemes (any case). Such a
// name is never a local port, even when the rest of it is malformed.
bool IsPortUrl(const char *name);

// Splits a network port name; false for anything malformed: another scheme,
// a missing, zero or too large port, an empty or too long host, characters
// that belong in no host name, anything after the port.
bool ParsePortUrl(const char *name, PortUrl &url);

}  // namespace korvex
