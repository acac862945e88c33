// Broker URLs, topic names and the password: everything decided before a connection.
#include <mosquitto.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "mqtt/addressing.h"
#include "mqtt/host_name.h"
#include "reader/port_id.h"

namespace korvex::mqtt {
namespace {

constexpr std::string_view kMqttScheme = "mqtt://";
constexpr std::string_view kMqttsScheme = "mqtts://";
constexpr int kHighestPort = 65535;

// The length check comes first because std::equal would otherwise read past the end of a shorter
// text.
bool StartsWithIgnoringCase(std::string_view text, std::string_view start) {
    return text.size() >= start.size() &&
           std::equal(start.begin(), start.end(), text.begin(), [](char a, char b) {
               // std::tolower is undefined for negative values, which a plain char above 127 may
               // have.
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// Returns -1 for anything but a hex digit.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A user name may carry '@' or ':' only percent-encoded, as in any URL.
std::string PercentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // The low digit is looked up just when the high one is valid, so a cut-off "%4" is refused
        // without reading past the end. In "a%40b" the digits 4 and 0 give 64, which is '@'.
        const int high = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
        const int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
        if (low < 0) throw BadBrokerUrl("the user name has a '%' that is not followed by two hex digits");
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

// "host", "host:1884", "[::1]:1884" into host and port.
void ParseHostAndPort(std::string_view text, BrokerAddress &broker) {
    std::string_view portText;
    // Brackets set an IPv6 address's own colons apart from the one before the port: "[::1]:1884"
    // gives host ::1 and port 1884.
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) throw BadBrokerUrl("an IPv6 address in the URL lacks its ']'");
        broker.host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) throw BadBrokerUrl("unexpected text after the ']' of the host");
        if (!rest.empty()) portText = rest.substr(1);
    } else {
        const std::size_t colon = text.find(':');
        // Without a colon the position is npos, and substr then takes the whole text as the host.
        broker.host = text.substr(0, colon);
        if (colon != std::string_view::npos) portText = text.substr(colon + 1);
    }
    if (broker.host.empty()) throw BadBrokerUrl("the URL names no broker host");
    // With no port, or nothing after the colon, the port already set in the broker stays.
    if (portText.empty()) return;
    int port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // Comparing the end pointer refuses trailing text such as "1884x"; a number too large for int
    // is reported through the error code.
    if (error != std::errc{} || end != portText.data() + portText.size() || port < 1 || port > kHighestPort)
        throw BadBrokerUrl("the broker port must be a number from 1 to 65535");
    broker.port = port;
}

void CheckTopicPrefix(const std::string &prefix) {
    if (prefix.empty()) throw BadBrokerUrl("the URL needs a topic prefix after the host: mqtt://host/PREFIX");
    if (mosquitto_validate_utf8(prefix.c_str(), static_cast<int>(prefix.size())) != MOSQ_ERR_SUCCESS)
        throw BadBrokerUrl("the topic prefix is not valid UTF-8");
    if (mosquitto_pub_topic_check(prefix.c_str()) != MOSQ_ERR_SUCCESS)
        throw BadBrokerUrl("the topic prefix must not contain the wildcards '+' or '#'");
}

}  // namespace

BrokerAddress ParseBrokerUrl(std::string_view url) {
    BrokerAddress broker;
    if (StartsWithIgnoringCase(url, kMqttsScheme)) {
        broker.tls = true;
        broker.port = kMqttsPort;
        url.remove_prefix(kMqttsScheme.size());
    } else if (StartsWithIgnoringCase(url, kMqttScheme)) {
        url.remove_prefix(kMqttScheme.size());
    } else {
        throw BadBrokerUrl("the broker URL must start with mqtt:// or mqtts://");
    }
    const std::size_t slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    // The last '@' splits user from host, since a host name cannot contain one.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        // Tested before decoding, so a colon written as %3A is still allowed in a user name.
        if (user.find(':') != std::string_view::npos)
            throw BadBrokerUrl(std::string("the URL must not carry a password (others can read a command line): "
                                           "give it in a password file or in ") + kPasswordVariable);
        broker.user = PercentDecoded(user);
        if (broker.user.empty()) throw BadBrokerUrl("the URL has an '@' but no user name before it");
        authority.remove_prefix(at + 1);
    }
    ParseHostAndPort(authority, broker);
    std::string_view prefix = slash == std::string_view::npos ? std::string_view{} : url.substr(slash + 1);
    while (prefix.ends_with('/')) prefix.remove_suffix(1);
    broker.topicPrefix = prefix;
    CheckTopicPrefix(broker.topicPrefix);
    return broker;
}

// Puts the brackets back around a host with colons, so its port stays distinguishable. The user
// name appears decoded, the port is written even when it is the default, and the topic prefix is
// left out.
std::string BrokerName(const BrokerAddress &broker) {
    const bool ipv6 = broker.host.find(':') != std::string::npos;
    std::string name = broker.tls ? "mqtts://" : "mqtt://";
    if (!broker.user.empty()) name += broker.user + '@';
    name += ipv6 ? '[' + broker.host + ']' : broker.host;
    return name + ':' + std::to_string(broker.port);
}

std::string TopicSafeName(std::string_view name) { return reader::SafeId(name); }

std::string DefaultClientId() { return "korvex-" + TopicSafeName(HostName()); }

std::string StatusTopic(const BrokerAddress &broker, std::string_view clientId) {
    // The prefix goes in as it is, because its slashes separate levels; the client id passes
    // through TopicSafeName first.
    return broker.topicPrefix + '/' + TopicSafeName(clientId) + "/status";
}

std::string AlarmTopic(const BrokerAddress &broker, std::string_view portId, std::string_view rule) {
    return broker.topicPrefix + '/' + TopicSafeName(portId) + "/alarm/" + TopicSafeName(rule);
}

// A password file takes precedence over the environment variable, and a file that cannot be read
// throws rather than falling back to it. With neither source the result is nullopt, which differs
// from an empty password.
std::optional<std::string> BrokerPassword(const std::optional<std::filesystem::path> &passwordFile) {
    if (passwordFile) {
        std::ifstream file(*passwordFile, std::ios::binary);
        std::string password;
        // Takes the first line alone. An empty file makes getline fail at end of file, which is
        // accepted as an empty password; other read failures throw.
        if (!file || (!std::getline(file, password) && !file.eof()))
            throw std::runtime_error("cannot read the password file " + passwordFile->string());
        // Binary mode leaves the carriage return of a CRLF line in place, and it would otherwise
        // become part of the password.
        if (password.ends_with('\r')) password.pop_back();
        return password;
    }
    if (const char *password = std::getenv(kPasswordVariable)) return std::string(password);
    return std::nullopt;
}

}  // namespace korvex::mqtt
