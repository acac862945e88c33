#include "protocol/port_url.h"

#include <cstring>

namespace korvex {
namespace {

struct Scheme {
    const char *prefix;
    PortUrlScheme scheme;
};
constexpr Scheme kSchemes[]{{"tcp://", PortUrlScheme::RawTcp}, {"rfc2217://", PortUrlScheme::Rfc2217}};

constexpr std::uint32_t kLastPort = 65535;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return Lower(c) >= 'a' && Lower(c) <= 'z'; }
bool IsHexDigit(char c) { return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f'); }

// The rest of `name` after the scheme's prefix, or null when it has none of ours.
const char *AfterScheme(const char *name, PortUrlScheme &scheme) {
    if (name == nullptr) return nullptr;
    for (const Scheme &known : kSchemes) {
        std::size_t i = 0;
        while (known.prefix[i] != '\0' && Lower(name[i]) == known.prefix[i]) ++i;
        if (known.prefix[i] == '\0') {
            scheme = known.scheme;
            return name + i;
        }
    }
    return nullptr;
}

bool IsNameCharacter(char c) { return IsLetter(c) || IsDigit(c) || c == '-' || c == '.' || c == '_'; }
bool IsIpv6Character(char c) { return IsHexDigit(c) || c == ':' || c == '.'; }

// Copies the host that starts at `text` into `host` and returns where the
// host ends (at the ':' before the port), or null when it is malformed.
const char *TakeHost(const char *text, char (&host)[kMaxPortUrlHost + 1]) {
    const bool bracketed = text[0] == '[';
    const char *start = bracketed ? text + 1 : text;
    const char *end = start;
    while (bracketed ? IsIpv6Character(*end) : IsNameCharacter(*end)) ++end;
    const std::size_t length = static_cast<std::size_t>(end - start);
    if (length == 0 || length > kMaxPortUrlHost) return nullptr;
    if (bracketed) {
        if (*end != ']' || std::memchr(start, ':', length) == nullptr) return nullptr;
        ++end;
    }
    std::memcpy(host, start, length);
    host[length] = '\0';
    return end;
}

// A decimal port 1..65535 that ends the name.
bool TakePort(const char *text, std::uint16_t &port) {
    std::uint32_t value = 0;
    const char *c = text;
    for (; IsDigit(*c); ++c) {
        value = value * 10 + static_cast<std::uint32_t>(*c - '0');
        if (value > kLastPort) return false;
    }
    if (c == text || *c != '\0' || value == 0) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

bool IsPortUrl(const char *name) {
    PortUrlScheme scheme;
    return AfterScheme(name, scheme) != nullptr;
}

bool ParsePortUrl(const char *name, PortUrl &url) {
    const char *rest = AfterScheme(name, url.scheme);
    if (rest == nullptr) return false;
    const char *hostEnd = TakeHost(rest, url.host);
    return hostEnd != nullptr && *hostEnd == ':' && TakePort(hostEnd + 1, url.port);
}

}  // namespace korvex
