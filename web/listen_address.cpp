/*
 * Splits the --listen text into host and port, and joins the two again for use in a URL. Brackets
 * exist only in the text forms: parsing strips them, and Authority puts them back for a host that
 * contains a colon.
 */
#include "web/listen_address.h"

#include <charconv>

namespace korvex::web {
namespace {

constexpr int kHighestPort = 65535;

int ParsePort(std::string_view text) {
    int port = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The end check refuses trailing text: "80x" yields 80 but stops at the x.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || port < 0 || port > kHighestPort)
        throw std::invalid_argument("the port of --listen must be a number from 0 to 65535");
    return port;
}

}  // namespace

ListenAddress ParseListenAddress(std::string_view text) {
    // The last colon separates the port, because an IPv6 host has colons of its own. An
    // unbracketed "::1" splits into host ":" and port "1", and the colon left in the host gets it
    // refused below.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        throw std::invalid_argument("--listen takes ADDRESS:PORT, e.g. 127.0.0.1:8470 or [::]:8470");
    std::string_view host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']')
            throw std::invalid_argument("an IPv6 address of --listen goes in brackets, e.g. [::1]:8470");
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        throw std::invalid_argument("an IPv6 address of --listen goes in brackets, e.g. [::1]:8470");
    }
    return {std::string(host), ParsePort(text.substr(colon + 1))};
}

std::string Authority(const ListenAddress &address) {
    const bool ipv6 = address.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + address.host + "]" : address.host) + ':' + std::to_string(address.port);
}

}  // namespace korvex::web
