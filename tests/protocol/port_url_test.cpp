// Network port names as the library and the tools read them.
#include <gtest/gtest.h>

#include <string>

#include "protocol/port_url.h"

namespace korvex {
namespace {

TEST(PortUrl, WellFormedNamesSplitIntoSchemeHostAndPort) {
    struct Case { const char *name; PortUrlScheme scheme; const char *host; std::uint16_t port; };
    // The scheme is matched in either case, the brackets around an IPv6 address are not part of
    // the host, and the port is decimal with leading zeros allowed, so 00080 gives 80.
    const Case cases[] = {
        {"tcp://lab-box:4001", PortUrlScheme::RawTcp, "lab-box", 4001},
        {"rfc2217://lab-box.example.org:1", PortUrlScheme::Rfc2217, "lab-box.example.org", 1},
        {"RFC2217://10.0.0.7:65535", PortUrlScheme::Rfc2217, "10.0.0.7", 65535},
        {"tcp://[::1]:2217", PortUrlScheme::RawTcp, "::1", 2217},
        {"tcp://[fe80::1:2]:00080", PortUrlScheme::RawTcp, "fe80::1:2", 80},
        {"tcp://my_box:7", PortUrlScheme::RawTcp, "my_box", 7},
    };
    for (const Case &c : cases) {
        PortUrl url{};
        ASSERT_TRUE(ParsePortUrl(c.name, url)) << c.name;
        EXPECT_TRUE(IsPortUrl(c.name)) << c.name;
        EXPECT_EQ(url.scheme, c.scheme) << c.name;
        EXPECT_STREQ(url.host, c.host) << c.name;
        EXPECT_EQ(url.port, c.port) << c.name;
    }
}

TEST(PortUrl, MalformedNamesAreRefused) {
    // A host of exactly kMaxPortUrlHost characters is accepted; the list below adds one more
    // letter to the same string and expects a refusal.
    const std::string longest(kMaxPortUrlHost, 'a');
    PortUrl url{};
    EXPECT_TRUE(ParsePortUrl(("tcp://" + longest + ":1").c_str(), url)) << "the longest host name";
    // The port must be digits alone, from 1 to 65535, with nothing after it. Brackets must be
    // closed and hold an address, so [box] and [] fail, and an address with colons needs them, so
    // ::1 without brackets fails too.
    for (const std::string &name :
         {std::string("tcp://box"), std::string("tcp://box:"), std::string("tcp://box:0"),
          std::string("tcp://box:65536"), std::string("tcp://:4001"), std::string("tcp://" + longest + "a:1"),
          std::string("tcp://box :4001"), std::string("tcp://box:4001 "), std::string("tcp://box:+4001"),
          std::string("tcp://[::1:4001"), std::string("tcp://[box]:4001"), std::string("tcp://[]:4001"),
          std::string("tcp://::1:4001"), std::string("tcp://box:4001/"), std::string("tcp://us@box:4001"),
          std::string("socket://box:4001"), std::string("tcp:/box:4001")})
        EXPECT_FALSE(ParsePortUrl(name.c_str(), url)) << name;
    EXPECT_FALSE(ParsePortUrl(nullptr, url));
}

TEST(PortUrl, OnlyOurSchemesAreNetworkNames) {
    // IsPortUrl judges by the scheme and its :// alone, so a name can count as a network name and
    // still be refused by ParsePortUrl, as this one is for want of a host and port.
    EXPECT_TRUE(IsPortUrl("tcp://"));
    EXPECT_TRUE(IsPortUrl("Rfc2217://anything"));
    // Without its slashes "tcp:" is a local name, and so is a URL with an unknown scheme.
    for (const char *local : {"COM1", "/dev/ttyUSB0", "ttyS0", "", "tcp:", "socket://box:1"})
        EXPECT_FALSE(IsPortUrl(local)) << local;
    EXPECT_FALSE(IsPortUrl(nullptr));
}

}  // namespace
}  // namespace korvex
