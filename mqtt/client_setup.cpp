/*
 * Prepares a client before it connects and turns the library's failures into short texts for the
 * user. SetUpClient sets the credentials and, for a TLS broker, goes on to SetUpTls, which takes
 * one of two ways: the library's own TLS set-up when a CA file is given, else a context built
 * here. Faults come back as text, not as exceptions, and the first one ends the set-up.
 */
#include "mqtt/client_setup.h"

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "mqtt/system_roots.h"
#include "protocol/utf8_path.h"

namespace korvex::mqtt {
namespace {

constexpr std::string_view kOpenSslErrorMark = "OpenSSL Error";

// An encrypted client key would make OpenSSL ask on the terminal; an
// unattended program refuses it instead.
int NoKeyPassphrase(char *, int, int, void *) { return 0; }

// libmosquitto takes trusted certificates from files only (and from the
// system's places not at all without one): without a CA file, a TLS
// context of our own with the system's, checking the broker's name itself.
std::optional<std::string> TrustSystemRoots(mosquitto *client, const std::string &host, const TlsFiles &tls) {
    // Owned here so that each early return frees it; the library takes a reference of its own when
    // it accepts the context.
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context || !LoadSystemRoots(context.get())) return "the system's trusted certificates cannot be read";
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // A client context does not verify by default; with this the handshake fails when the broker's
    // certificate does not check out.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_passwd_cb(context.get(), &NoKeyPassphrase);
    X509_VERIFY_PARAM *check = SSL_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // A host that parses as an IP address is compared with the certificate's addresses; anything
    // else is compared as a host name.
    if (X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str()) != 1 && X509_VERIFY_PARAM_set1_host(check, host.c_str(), 0) != 1)
        return "cannot check the broker's name " + host;
    // The certificate goes first, since OpenSSL then checks that the key belongs to it.
    if (!tls.certFile.empty() &&
        (SSL_CTX_use_certificate_chain_file(context.get(), Utf8Name(tls.certFile).c_str()) != 1 ||
         SSL_CTX_use_PrivateKey_file(context.get(), Utf8Name(tls.keyFile).c_str(), SSL_FILETYPE_PEM) != 1))
        return "the TLS files cannot be used: the certificate or key file is not one of PEM";
    // Keeps the library from applying its own defaults over the settings made above.
    mosquitto_int_option(client, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    if (const int result = mosquitto_void_option(client, MOSQ_OPT_SSL_CTX, context.get()))
        return "TLS cannot be set up: " + MosquittoProblem(result);
    return std::nullopt;
}

std::optional<std::string> SetUpTls(mosquitto *client, const std::string &host, const TlsFiles &tls) {
    // Opening each file first lets the message name the one that cannot be read. An empty path
    // means not given and is passed over.
    for (const auto &[file, what] : {std::pair{&tls.caFile, "CA file"}, {&tls.certFile, "certificate file"},
                                     {&tls.keyFile, "key file"}})
        if (!file->empty() && !std::ifstream(*file)) return "cannot read the " + std::string(what) + ' ' + file->string();
    if (tls.caFile.empty()) return TrustSystemRoots(client, host, tls);
    const std::string caFile = tls.caFile.string(), certFile = tls.certFile.string(), keyFile = tls.keyFile.string();
    // The library wants null, not an empty string, for a file not given. The pointers lead into
    // the strings above, which must live until the call returns.
    const auto nameOrNull = [](const std::string &name) { return name.empty() ? nullptr : name.c_str(); };
    const int result = mosquitto_tls_set(client, caFile.c_str(), nullptr, nameOrNull(certFile), nameOrNull(keyFile),
                                         &NoKeyPassphrase);
    if (result != MOSQ_ERR_SUCCESS) return "the TLS files cannot be used: " + MosquittoProblem(result);
    return std::nullopt;
}

}  // namespace

// mosquitto_lib_init is not thread-safe; call_once lets one caller run it while others wait.
void InitialiseLibrary() {
    static std::once_flag done;
    std::call_once(done, [] { mosquitto_lib_init(); });
}

std::string MosquittoProblem(int result) {
    // errno holds only until the next failing call, so ask for the sentence straight after the
    // failure.
    std::string problem = result == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(result);
    if (problem.ends_with('.')) problem.pop_back();
    return problem;
}

std::optional<std::string> SetUpClient(mosquitto *client, const BrokerAddress &broker,
                                       const std::optional<std::string> &password, const TlsFiles &tls) {
    const std::string &user = broker.user;
    // Without a user name the call below is skipped, and the password would be dropped without a
    // word.
    if (password && user.empty()) return "a password needs a user name in the broker URL";
    if (!user.empty()) {
        if (const int result = mosquitto_username_pw_set(client, user.c_str(), password ? password->c_str() : nullptr))
            return "the user name or password cannot be used: " + MosquittoProblem(result);
    }
    if (broker.tls) return SetUpTls(client, broker.host, tls);
    return std::nullopt;
}

void NoteTlsError(int level, const char *text, std::string &tlsError) {
    const std::string_view line(text);
    // `level` is a bit mask. Errors after the first are passed over, and a line without a colon is
    // kept whole.
    if (!(level & MOSQ_LOG_ERR) || !line.starts_with(kOpenSslErrorMark) || !tlsError.empty()) return;
    const std::size_t reasonAt = line.rfind(':');
    tlsError = reasonAt == std::string_view::npos ? line : line.substr(reasonAt + 1);
}

}  // namespace korvex::mqtt
