#include "mqtt/client_setup.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string_view>
#include <utility>

namespace korvex::mqtt {
namespace {

constexpr std::string_view kOpenSslErrorMark = "OpenSSL Error";

// An encrypted client key would make OpenSSL ask on the terminal; an
// unattended program refuses it instead.
int NoKeyPassphrase(char *, int, int, void *) { return 0; }

std::optional<std::string> SetUpTls(mosquitto *client, const TlsFiles &tls) {
    const auto pathOrNull = [](const std::filesystem::path &path) { return path.empty() ? nullptr : path.c_str(); };
    for (const auto &[file, what] : {std::pair{&tls.caFile, "CA file"}, {&tls.certFile, "certificate file"},
                                     {&tls.keyFile, "key file"}})
        if (!file->empty() && !std::ifstream(*file)) return "cannot read the " + std::string(what) + ' ' + file->string();
    if (tls.caFile.empty()) mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    const int result = mosquitto_tls_set(client, pathOrNull(tls.caFile), nullptr, pathOrNull(tls.certFile),
                                         pathOrNull(tls.keyFile), &NoKeyPassphrase);
    if (result != MOSQ_ERR_SUCCESS) return "the TLS files cannot be used: " + MosquittoProblem(result);
    return std::nullopt;
}

}  // namespace

void InitialiseLibrary() {
    static std::once_flag done;
    std::call_once(done, [] { mosquitto_lib_init(); });
}

std::string MosquittoProblem(int result) {
    std::string problem = result == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(result);
    if (problem.ends_with('.')) problem.pop_back();
    return problem;
}

std::optional<std::string> SetUpClient(mosquitto *client, const BrokerAddress &broker,
                                       const std::optional<std::string> &password, const TlsFiles &tls) {
    const std::string &user = broker.user;
    if (password && user.empty()) return "a password needs a user name in the broker URL";
    if (!user.empty()) {
        if (const int result = mosquitto_username_pw_set(client, user.c_str(), password ? password->c_str() : nullptr))
            return "the user name or password cannot be used: " + MosquittoProblem(result);
    }
    if (broker.tls) return SetUpTls(client, tls);
    return std::nullopt;
}

void NoteTlsError(int level, const char *text, std::string &tlsError) {
    const std::string_view line(text);
    if (!(level & MOSQ_LOG_ERR) || !line.starts_with(kOpenSslErrorMark) || !tlsError.empty()) return;
    const std::size_t reasonAt = line.rfind(':');
    tlsError = reasonAt == std::string_view::npos ? line : line.substr(reasonAt + 1);
}

}  // namespace korvex::mqtt
