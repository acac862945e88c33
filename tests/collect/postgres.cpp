/*
 * Runs a private PostgreSQL server for a test by calling PostgreSQL's own command-line programs as
 * child processes. Construction prepares the folder, runs initdb, starts the server and creates
 * the database, in that order, since each step needs the result of the one before. Start and Stop
 * change only the process handle, so a restarted server comes back on the same port with the same
 * data folder and settings.
 */
#include "tests/collect/postgres.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/loopback.h"

namespace korvex::testing {

namespace {

using namespace std::chrono_literals;

const std::string kBin = KORVEX_POSTGRES_BIN;
constexpr const char *kUnprivilegedUser = "nobody";

bool RunningAsRoot() { return geteuid() == 0; }

}  // namespace

PostgresCluster::PostgresCluster(std::vector<std::string> settings)
    : settings_(std::move(settings)), port_(FreeLoopbackPort()) {
    // Replaces the whole mode with 0700, so only the folder's owner gets in; as root, that owner
    // changes below.
    std::filesystem::permissions(dir_.Path(), std::filesystem::perms::owner_all);
    // Written before the ownership change, so the file is handed over together with the folder.
    dir_.Write("password", std::string(kPassword) + "\n");
    if (RunningAsRoot()) {
        const passwd *user = getpwnam(kUnprivilegedUser);
        if (user == nullptr) throw std::runtime_error("no user nobody to run PostgreSQL as");
        for (const auto &entry : std::filesystem::recursive_directory_iterator(dir_.Path()))
            if (chown(entry.path().c_str(), user->pw_uid, user->pw_gid) != 0) throw std::runtime_error("chown failed");
        // The recursive iterator yields what is in the folder but not the folder itself, in which
        // initdb still has to create "data".
        if (chown(dir_.Path().c_str(), user->pw_uid, user->pw_gid) != 0) throw std::runtime_error("chown failed");
    }
    const std::string data = (dir_.Path() / "data").string();
    const int status = RunProgram(AsOwner({kBin + "/initdb", "-D", data, "-U", "korvex", "--pwfile",
                                           PasswordFile().string(), "--auth=scram-sha-256", "-E", "UTF8",
                                           "--no-sync", "--no-instructions"}));
    if (status != 0) throw std::runtime_error("initdb failed");
    Start();
    Query("CREATE DATABASE korvex");
}

// Runs before the members are destroyed, so the server has ended by the time dir_ goes.
PostgresCluster::~PostgresCluster() { Stop(); }

// Only initdb and postgres are wrapped this way; the client programs run as the current user.
// setpriv executes the given program in its own place, so the process id stays that of the
// program.
std::vector<std::string> PostgresCluster::AsOwner(std::vector<std::string> args) const {
    if (!RunningAsRoot()) return args;
    std::vector<std::string> wrapped{"setpriv", "--reuid", kUnprivilegedUser, "--regid", "nogroup",
                                     "--clear-groups"};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return wrapped;
}

std::string PostgresCluster::Url() const {
    return "postgresql://korvex@127.0.0.1:" + std::to_string(port_) + "/korvex";
}

void PostgresCluster::Start() {
    std::vector<std::string> args{kBin + "/postgres", "-D", (dir_.Path() / "data").string(), "-p",
                                  std::to_string(port_), "-c", "listen_addresses=127.0.0.1", "-c",
                                  "unix_socket_directories=", "-c", "fsync=off"};
    // PostgreSQL lets the last of several equal -c options win, so a caller's setting can override
    // one above, for example fsync=on.
    for (const std::string &setting : settings_) args.insert(args.end(), {"-c", setting});
    server_ = std::make_unique<Process>(AsOwner(args), dir_.Path() / "server.log", dir_.Path() / "server.log");
    // pg_isready needs no password; it exits with 0 once the server accepts connections.
    const auto ready = [this] {
        return RunProgram({kBin + "/pg_isready", "-q", "-h", "127.0.0.1", "-p", std::to_string(port_)}) == 0;
    };
    if (!WaitFor(ready, 30s)) throw std::runtime_error("PostgreSQL did not start: " + FileText(dir_.Path() / "server.log"));
}

// Does nothing when no server runs, so the destructor may follow an explicit Stop. Waiting for the
// exit before dropping the handle keeps a later Start from meeting the old server on the same port
// and data folder.
void PostgresCluster::Stop() {
    if (!server_) return;
    server_->Signal(SIGINT);
    server_->Wait();
    server_.reset();
}

// Output goes through fixed file names in the cluster's folder, so calls on one cluster must not
// overlap. A value that contains a line break comes back as two entries.
std::vector<std::string> PostgresCluster::Query(const std::string &sql) const {
    const std::filesystem::path out = dir_.Path() / "query.out";
    Process psql({kBin + "/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                  std::to_string(port_), "-U", "korvex", "-d", sql.starts_with("CREATE DATABASE") ? "postgres" : "korvex",
                  "-c", sql},
                 out, dir_.Path() / "query.err", {"PGPASSWORD=" + std::string(kPassword)});
    if (psql.Wait() != 0) throw std::runtime_error("psql failed: " + FileText(dir_.Path() / "query.err"));
    std::vector<std::string> rows;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
}

}  // namespace korvex::testing
