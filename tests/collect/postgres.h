// A throwaway PostgreSQL cluster for tests: initdb in a temporary folder, a
// server on a free port of 127.0.0.1 with password login, stopped and
// started by the test. PostgreSQL refuses to run as root: as root, the
// cluster belongs to and runs as the user nobody.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace korvex::testing {

class PostgresCluster {
public:
    // `settings` (NAME=VALUE) go to the server after the tests' own, which
    // skip fsync.
    explicit PostgresCluster(std::vector<std::string> settings = {});
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster &) = delete;
    PostgresCluster &operator=(const PostgresCluster &) = delete;

    // postgresql://korvex@127.0.0.1:PORT/korvex, without the password.
    std::string Url() const;
    // A file holding the password of the user korvex.
    std::filesystem::path PasswordFile() const { return dir_.Path() / "password"; }
    static constexpr const char *kPassword = "pg-test-secret-7Qx";

    void Start();
    pid_t ServerPid() const { return server_->Pid(); }
    // A fast shutdown: open connections are cut, committed data stays.
    void Stop();

    // The rows of `sql` run with psql, one line each, fields split by '|'.
    std::vector<std::string> Query(const std::string &sql) const;

private:
    std::vector<std::string> AsOwner(std::vector<std::string> args) const;

    TempDir dir_;
    std::vector<std::string> settings_;
    int port_;
    std::unique_ptr<Process> server_;
};

}  // namespace korvex::testing
