// korvex serve with a password and with TLS, as a user starts it.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>
#include <fstream>

#include "sim/logger_sim.h"
#include "tests/web/serve_support.h"

namespace {

using namespace korvex::testing;
using korvex::sim::LoggerSim;

// The leak checks below search for the fragment "horse", so a new password here must keep that
// word or they would match nothing.
constexpr const char *kPassword = "correct-horse-battery";

TEST(ServeAccess, APasswordFromAFileIsAskedForAndNeverShown) {
    TempDir dir;
    LoggerSim logger;
    const auto passwordFile = dir.Path() / "password";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // server starts. The line break is not part of the password: the lab case below gets its 200
    // without it.
    std::ofstream(passwordFile) << kPassword << '\n';
    // With --user the name becomes lab, so the right password sent as korvex gets 401. The HTTPS
    // test gives no --user, and there korvex is accepted.
    Serve serve(dir, {logger.DevicePath()},
                {"--interval", "1", "--password-file", passwordFile.string(), "--user", "lab", "--metrics-open"});
    const struct {
        std::string path, user, password;
        int status;
    } cases[] = {
        {"/", "", "", 401},          {"/", "lab", "wrong-staple", 401}, {"/api/readings", "korvex", kPassword, 401},
        {"/", "lab", kPassword, 200}, {"/events", "", "", 401},          {"/metrics", "", "", 200},
    };
    for (const auto &c : cases) {
        httplib::Client client("127.0.0.1", serve.Port());
        // An empty user sends no credentials at all, which is a different request from one with a
        // wrong password.
        if (!c.user.empty()) client.set_basic_auth(c.user.c_str(), c.password.c_str());
        const auto answer = client.Get(c.path);
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(answer->status, c.status) << c.path << " as " << c.user;
        EXPECT_EQ(answer->body.find("horse"), std::string::npos) << c.path;
        // Part of the wrong password from the second case: a refused attempt must not be echoed
        // either.
        EXPECT_EQ(answer->body.find("staple"), std::string::npos) << c.path;
    }
    EXPECT_EQ(serve.Err().find("horse"), std::string::npos) << serve.Err();
}

TEST(ServeAccess, ServesHttpsWithACertificateMadeForTheTest) {
    TempDir dir;
    LoggerSim logger;
    const auto key = dir.Path() / "key.pem", certificate = dir.Path() / "cert.pem";
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                             "-addext subjectAltName=IP:127.0.0.1 -keyout " + key.string() + " -out " +
                             certificate.string() + " 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    Serve serve(dir, {logger.DevicePath()},
                {"--interval", "1", "--tls-cert", certificate.string(), "--tls-key", key.string()},
                {std::string("KORVEX_SERVE_PASSWORD=") + kPassword});
    EXPECT_EQ(serve.Url().rfind("https://", 0), 0u) << serve.Url();
    httplib::SSLClient client("127.0.0.1", serve.Port());
    // The certificate is self-signed, so it serves as its own authority.
    client.set_ca_cert_path(certificate.c_str());
    client.enable_server_certificate_verification(true);
    EXPECT_EQ(client.Get("/metrics")->status, 401) << "the password from the environment is asked for";
    client.set_basic_auth("korvex", kPassword);
    const auto answer = client.Get("/metrics");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(HttpGet(serve.Port(), "/metrics").status, 0) << "no plain HTTP on the HTTPS port";

    // A client that connects and never begins TLS holds its thread only
    // until its request's time is up (10 s), and others are served meanwhile.
    RawConnection silent(serve.Port());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Get("/metrics")->status, 200);
    // An empty answer alone could also mean that the wait ran out. The upper bound on the time
    // held, well under these 60 s, tells a close from that.
    EXPECT_EQ(silent.Receive(60s), "") << "closed without a word of TLS";
    const auto held = std::chrono::steady_clock::now() - start;
    EXPECT_GT(held, 5s);
    EXPECT_LT(held, 30s);
}

}  // namespace
