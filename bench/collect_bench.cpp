// collect_bench: korvex collect at 1,000 loggers read every second at 10
// sites, through one mosquitto broker, into PostgreSQL and into SQLite.
// The sites are simulated publishers (no serial lines): libmosquitto clients
// sending korvex's json records, QoS 1, one topic per logger.
//
//   live     every logger read every second, then every 100 ms (10,000
//            readings a second) for a while: how long after the last
//            publish the last reading is in, the delay from a reading's time
//            to its commit (PostgreSQL's commit timestamps), median and p99,
//            and CPU per reading of collect, PostgreSQL, the broker and the
//            publishers.
//   backlog  a backlog waiting at the broker, taken by a collect started
//            after it: readings per second sustained into each store.
//
// Usage: build/bench/collect_bench [SECONDS [BACKLOG]]; prints a Markdown table.
#include <mosquitto.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "reader/record_format.h"
#include "tests/collect/postgres.h"
#include "tests/mqtt/broker.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using korvex::testing::Broker;
using korvex::testing::PostgresCluster;
using korvex::testing::Process;
using korvex::testing::TempDir;
using korvex::testing::WaitFor;

constexpr int kSites = 10;
constexpr int kLoggersPerSite = 100;
constexpr int kLoggers = kSites * kLoggersPerSite;
// For mosquitto, 0 lifts the limit on queued messages. With its default limit the broker would
// drop most of a backlog of 200,000 messages, and the expected count would never be reached.
const std::string kBrokerSettings = "allow_anonymous true\nmax_queued_messages 0\n";

// Raw values differ a little between loggers: channel type 5 of logger 7 gets 1000 + 500 + 7 =
// 1507. The largest possible is 1749, well inside 16 bits. The last character is cut from the
// formatted record, which must therefore not be empty.
std::string Payload(int logger, korvex::reader::ReadingTime time) {
    korvex::reader::Reading reading;
    reading.time = time;
    reading.port = "/dev/ttyUSB" + std::to_string(logger);
    for (const std::int32_t type : {0, 5, 7})
        reading.channels.push_back({type, static_cast<std::int16_t>(1000 + type * 100 + logger % 50)});
    std::string line = korvex::reader::FormatReading(korvex::reader::OutputFormat::Json, reading);
    line.pop_back();
    return line;
}

// One site's publisher with its own network thread.
class Site {
public:
    Site(const Broker &broker, int site) : site_(site) {
        // The object's own address goes to the library as callback data, so a Site must stay at
        // one address while its client lives.
        client_ = mosquitto_new(("bench-site-" + std::to_string(site)).c_str(), true, this);
        // Lets a whole round of 100 messages be on its way at once; the library's small default
        // would make publishing wait for acknowledgements.
        mosquitto_max_inflight_messages_set(client_, 1000);
        // At QoS 1 this runs when the broker has acknowledged a message. It is called on the
        // client's network thread, which is why the counters are atomic.
        mosquitto_publish_callback_set(client_, [](mosquitto *, void *self, int) {
            ++static_cast<Site *>(self)->acknowledged_;
        });
        if (mosquitto_connect(client_, "127.0.0.1", broker.Port(), 60) != MOSQ_ERR_SUCCESS ||
            mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS)
            throw std::runtime_error("a site cannot connect");
    }
    // Once the broker has every message.
    ~Site() {
        // Disconnecting earlier would lose messages still queued in the client. After 120 s the
        // wait is given up and the shutdown goes on.
        WaitFor([this] { return acknowledged_ == published_; }, 120s);
        mosquitto_disconnect(client_);
        // Without force, this joins the network thread, which ends because of the disconnect
        // before it. The client can be destroyed only after that.
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
    }
    void PublishRead(korvex::reader::ReadingTime time) {
        for (int logger = 0; logger < kLoggersPerSite; ++logger) {
            const std::string topic = "korvex/site-" + std::to_string(site_) + "/usb-logger-" + std::to_string(logger);
            const std::string payload = Payload(logger, time);
            // Messages the library refuses are not counted, or the destructor would wait for
            // acknowledgements that cannot come. An acknowledgement may arrive before the
            // increment; that does no harm, as the two counters are compared only once publishing
            // is over.
            if (mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                                  false) == MOSQ_ERR_SUCCESS)
                ++published_;
        }
    }

private:
    int site_;
    mosquitto *client_;
    std::atomic<std::size_t> published_{0}, acknowledged_{0};
};

// Held by pointer because the clients keep the addresses of their sites, which a growing vector of
// plain objects would change.
std::vector<std::unique_ptr<Site>> Sites(const Broker &broker) {
    std::vector<std::unique_ptr<Site>> sites;
    for (int site = 0; site < kSites; ++site) sites.push_back(std::make_unique<Site>(broker, site));
    return sites;
}

// CPU seconds of a process (with its waited-for children) from /proc.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The command name stands in parentheses and may itself hold spaces or parentheses, so the
    // fields are split after the last one.
    const std::size_t end = text.rfind(')');
    // A process that has ended leaves no text to parse and counts as 0.
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::vector<std::string> field;
    for (std::string word; fields >> word;) field.push_back(word);
    // utime, stime, cutime, cstime are fields 14-17; field[0] is field 3.
    double ticks = 0;
    for (int i = 11; i <= 14; ++i) ticks += std::stod(field.at(i));
    // The kernel counts in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A server and the processes it started.
double TreeCpuSeconds(pid_t root) {
    // Children that have ended and been waited for are already in the root's own figures. The loop
    // adds the living direct children, which is where PostgreSQL's server processes sit;
    // grandchildren are not followed.
    double seconds = CpuSeconds(root);
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const std::size_t end = text.rfind(')');
        // A process can end between the directory listing and this read.
        if (end == std::string::npos) continue;
        std::istringstream fields(text.substr(end + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == root) seconds += CpuSeconds(std::stoi(name));
    }
    return seconds;
}

// CPU seconds used since the processes began; a run's cost is the difference between two of these.
struct Cpu {
    double collect = 0, store = 0, broker = 0, publishers = 0;
};

class Bench {
public:
    // Commit timestamps are needed by the delay query in Live, and fsync makes commits pay for
    // reaching the disk, as in real use.
    Bench() : postgres_({"fsync=on", "track_commit_timestamp=on"}), broker_(kBrokerSettings) {}

    // The client id names the session at the broker as well as the log, so starting again with the
    // same id picks up the messages queued for it.
    std::unique_ptr<Process> StartCollect(const std::string &store, const std::string &clientId) {
        return std::make_unique<Process>(
            std::vector<std::string>{KORVEX_PROGRAM, "collect", "--mqtt", broker_.Url("korvex"), "--mqtt-client-id",
                                     clientId, "--store", store, "--store-password-file",
                                     postgres_.PasswordFile().string()},
            dir_.Path() / (clientId + ".log"), dir_.Path() / (clientId + ".log"));
    }
    static void Stop(std::unique_ptr<Process> &collect) {
        collect->Signal(SIGTERM);
        collect->Wait();
        collect.reset();
    }
    // A failed query counts as no rows, so polling can begin before collect has created the table.
    std::int64_t PgCount() const {
        try {
            return std::stoll(postgres_.Query("SELECT count(*) FROM reading").at(0));
        } catch (const std::exception &) {
            return 0;
        }
    }
    std::int64_t SqliteCount(const std::filesystem::path &file) const {
        const std::filesystem::path out = dir_.Path() / "count";
        Process sqlite({"sqlite3", file.string(), "SELECT count(*) FROM reading"}, out, dir_.Path() / "count.err");
        if (sqlite.Wait() != 0) return 0;
        const std::string text = korvex::testing::FileText(out);
        return text.empty() ? 0 : std::stoll(text);
    }
    // collect's session exists before anything is published: its first
    // run makes it, and a reading sent until it arrives shows it is there.
    void MakeSession(const std::string &store, const std::string &clientId,
                     const std::function<std::int64_t()> &count) {
        auto collect = StartCollect(store, clientId);
        // Site 99 lies outside the simulated sites 0 to 9, so its topics do not mix with theirs.
        Site probe(broker_, 99);
        const auto arrived = [&] {
            // The fixed time lies in 2001, which keeps these probe readings out of the delay query
            // in Live.
            probe.PublishRead(korvex::reader::FromEpochMilliseconds(1'000'000'000'000));
            std::this_thread::sleep_for(200ms);
            return count() > 0;
        };
        if (!WaitFor(arrived, 30s)) throw std::runtime_error("collect did not start: " + clientId);
        Stop(collect);
    }

    // The store figure is PostgreSQL's in the SQLite run too, and the publishers' figure is this
    // process's own, with its polling included.
    Cpu CpuNow(pid_t collect) const {
        return {CpuSeconds(collect), TreeCpuSeconds(postgres_.ServerPid()), CpuSeconds(broker_.Pid()),
                CpuSeconds(getpid())};
    }

    void Live(int seconds, std::chrono::milliseconds interval) {
        MakeSession(postgres_.Url(), "live", [this] { return PgCount(); });
        const std::int64_t before = PgCount();
        auto collect = StartCollect(postgres_.Url(), "live");
        auto sites = Sites(broker_);
        // Gives collect a second to start, so that most of its start-up work stays out of the CPU
        // figures.
        std::this_thread::sleep_for(1s);
        const Cpu start = CpuNow(collect->Pid());
        const auto first = Clock::now();
        const auto firstTime = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
        // 30 s at 100 ms gives 300 reads, so 300,000 readings from the 1,000 loggers.
        const int reads = static_cast<int>(std::chrono::seconds(seconds) / interval);
        for (int read = 0; read < reads; ++read) {
            // Times are counted from the first read, so a slow round does not shift the later
            // ones; they follow without a pause until the schedule is met again.
            std::this_thread::sleep_until(first + read * interval);
            // Stamped when publishing really begins, not when it was due, so a late round does not
            // add to the measured delay.
            const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
            for (auto &site : sites) site->PublishRead(now);
        }
        const auto lastPublished = Clock::now();
        const std::int64_t expected = before + static_cast<std::int64_t>(reads) * kLoggers;
        // A timeout does not stop the run: the figures below then rest on the rows that did
        // arrive.
        WaitFor([&] { return PgCount() >= expected; }, 120s);
        const double lag = std::chrono::duration<double>(Clock::now() - lastPublished).count();
        const Cpu end = CpuNow(collect->Pid());
        const double readings = static_cast<double>(PgCount() - before);
        // xmin is the transaction that inserted the row. Its commit time in seconds, times 1000,
        // less the reading's time gives the delay in milliseconds. The time filter leaves out rows
        // from earlier runs, and the two percentiles come back as one array text.
        const std::vector<std::string> delays = postgres_.Query(
            "SELECT percentile_cont(ARRAY[0.5, 0.99]) WITHIN GROUP (ORDER BY"
            " extract(epoch FROM pg_xact_commit_timestamp(xmin)) * 1000 - time) FROM reading"
            " WHERE time >= " + std::to_string(korvex::reader::EpochMilliseconds(firstTime)));
        std::printf("| live, PostgreSQL | %d loggers × %lld ms, %d s | %.0f readings/s, the last in %.1f s after the last "
                    "publish | read→commit median, p99 (ms): %s | CPU µs/reading: collect %.0f, PostgreSQL %.0f, broker "
                    "%.0f, publishers %.0f |\n",
                    kLoggers, static_cast<long long>(interval.count()), seconds, readings / seconds, lag,
                    delays.at(0).c_str(), (end.collect - start.collect) / readings * 1e6,
                    (end.store - start.store) / readings * 1e6, (end.broker - start.broker) / readings * 1e6,
                    (end.publishers - start.publishers) / readings * 1e6);
        std::fflush(stdout);
        Stop(collect);
    }

    // A backlog of `steps` reads of every logger, published while collect is away.
    void PublishBacklog(int steps) {
        // The sites are destroyed on return, and their destructors wait for the broker's
        // acknowledgements. Thus the backlog is at the broker before Backlog starts its clock.
        auto sites = Sites(broker_);
        // Steps are one second apart, so a logger's readings within the backlog have distinct
        // times.
        const auto first = korvex::reader::FromEpochMilliseconds(1'500'000'000'000);
        for (int step = 0; step < steps; ++step)
            for (auto &site : sites) site->PublishRead(first + std::chrono::seconds(step));
    }

    void Backlog(const std::string &name, const std::string &store, const std::string &clientId,
                 const std::function<std::int64_t()> &count, int steps) {
        MakeSession(store, clientId, count);
        const std::int64_t before = count();
        PublishBacklog(steps);
        // Taken before the process starts, so the rate includes collect's start-up and connection.
        const auto start = Clock::now();
        auto collect = StartCollect(store, clientId);
        const Cpu cpuStart = CpuNow(collect->Pid());
        const std::int64_t expected = before + static_cast<std::int64_t>(steps) * kLoggers;
        WaitFor([&] { return count() >= expected; }, 600s);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const Cpu cpuEnd = CpuNow(collect->Pid());
        const double readings = static_cast<double>(count() - before);
        std::printf("| backlog, %s | %.0f readings waiting | %.0f readings/s sustained | | CPU µs/reading: collect "
                    "%.0f, PostgreSQL %.0f, broker %.0f |\n",
                    name.c_str(), readings, readings / elapsed, (cpuEnd.collect - cpuStart.collect) / readings * 1e6,
                    (cpuEnd.store - cpuStart.store) / readings * 1e6, (cpuEnd.broker - cpuStart.broker) / readings * 1e6);
        std::fflush(stdout);
        Stop(collect);
    }

    // Public because main needs the server's URL and the directory.
    PostgresCluster postgres_;
    Broker broker_;
    TempDir dir_;
};

}  // namespace

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    // The argument counts readings and is rounded down to whole rounds of 1,000 loggers: 250,500
    // gives 250 steps. The default of 200 steps is 200,000 readings.
    const int backlogSteps = argc > 2 ? std::atoi(argv[2]) / kLoggers : 200;
    mosquitto_lib_init();
    Bench bench;
    std::printf("| run | load | rate | delay | CPU |\n|---|---|---|---|---|\n");
    bench.Live(seconds, 1000ms);
    bench.Live(seconds, 100ms);
    // The backlog runs use client ids of their own, so neither takes messages queued for another
    // run's session.
    bench.Backlog("PostgreSQL", bench.postgres_.Url(), "backlog-pg", [&] { return bench.PgCount(); }, backlogSteps);
    const std::filesystem::path file = bench.dir_.Path() / "central.db";
    // SQLite's CPU is collect's own: the tree of PostgreSQL stays idle.
    bench.Backlog("SQLite", file.string(), "backlog-sqlite", [&] { return bench.SqliteCount(file); }, backlogSteps);
    mosquitto_lib_cleanup();
    return 0;
}
