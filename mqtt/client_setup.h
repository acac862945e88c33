// What every libmosquitto client of korvex sets up the same way, publisher
// and subscriber: the library, the user name and password, TLS, and the
// library's sentences for a failure.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "mqtt/addressing.h"

struct mosquitto;

namespace korvex::mqtt {

// What publisher and subscriber ask of every connection alike: QoS 1, a
// keep-alive, an answer to a connect within a bound, and retries from a
// second, doubling up to half a minute.
inline constexpr int kQos = 1;
inline constexpr int kKeepAliveSeconds = 30;
inline constexpr std::chrono::seconds kConnectTimeout{10};
inline constexpr std::chrono::milliseconds kFirstRetryDelay{1000};
inline constexpr std::chrono::milliseconds kLongestRetryDelay{30000};

struct TlsFiles {
    std::filesystem::path caFile;    // empty: the system's certificate store
    std::filesystem::path certFile;  // client certificate, with keyFile
    std::filesystem::path keyFile;
};

void InitialiseLibrary();

// The library's sentence without its full stop, to go inside ours.
std::string MosquittoProblem(int result);

// Sets the user name and password, and TLS for an mqtts:// broker; returns
// what cannot be used (never the password), or nothing.
std::optional<std::string> SetUpClient(mosquitto *client, const BrokerAddress &broker,
                                       const std::optional<std::string> &password, const TlsFiles &tls);

// Keeps the first OpenSSL error line of the library's log, e.g. "OpenSSL
// Error[0]: error:0A000086:SSL routines::certificate verify failed", as
// "certificate verify failed", in `tlsError` when it is empty.
void NoteTlsError(int level, const char *text, std::string &tlsError);

}  // namespace korvex::mqtt
