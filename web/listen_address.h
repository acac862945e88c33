// Where serve listens: ADDR:PORT, with an IPv6 address in brackets
// ("127.0.0.1:8470", "0.0.0.0:8470", "[::]:8470", "[::1]:0"; port 0 takes a free one).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace korvex::web {

inline constexpr int kDefaultPort = 8470;
inline constexpr std::string_view kDefaultListen = "127.0.0.1:8470";

struct ListenAddress {
    std::string host;  // without brackets
    int port = kDefaultPort;
};

// std::invalid_argument with a sentence for a malformed address.
ListenAddress ParseListenAddress(std::string_view text);

// The address as a URL's authority: 127.0.0.1:8470, [::1]:8470.
std::string Authority(const ListenAddress &address);

}  // namespace korvex::web
