// korvex serve under abuse from its viewers: floods, slow clients, long and
// crafted requests, event streams opened and dropped. The readers keep their
// schedule, refused requests get their status, and file descriptors and
// memory come back.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <future>
#include <optional>
#include <thread>

#include "sim/logger_sim.h"
#include "tests/web/serve_support.h"

namespace {

using namespace korvex::testing;
using korvex::sim::LoggerSim;

// Reads every 2 s: room for a read slowed by a busy machine, so that an
// overrun can only come from the viewers.
constexpr int kIntervalSeconds = 2;
constexpr std::size_t kFloodRequests = 1000;
constexpr std::size_t kStreamLimit = 50;
// serve's threads: one per event stream and eight more.
constexpr std::size_t kServeThreads = kStreamLimit + 8;
// What serve gives a request to arrive, and room for a busy machine.
constexpr auto kRequestDeadline = 10s;
constexpr auto kLateness = 5s;
// What the process may keep after a burst: pool threads' stacks and heap
// arenas stay, a leak of a thousand requests would not fit.
constexpr std::size_t kMemorySlackKilobytes = 32 * 1024;

std::string Get(const std::string &target, const std::string &extraHeaders = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "Connection: close\r\n\r\n";
}

// What has arrived on a connection, without waiting.
std::string Arrived(const RawConnection &connection) {
    std::string received;
    char buffer[4096];
    for (ssize_t got; (got = recv(connection.Socket(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        received.append(buffer, static_cast<std::size_t>(got));
    return received;
}

class ServeUnderAbuse : public ::testing::Test {
protected:
    void SetUp() override {
        // A thousand sockets at once on this side too.
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        serve_ = std::make_unique<Serve>(dir_, std::vector<std::string>{logger_.DevicePath()},
                                         std::vector<std::string>{"--interval", std::to_string(kIntervalSeconds), "--max-event-streams",
                                                                  std::to_string(kStreamLimit)});
        // Settled: the port open, a read or two made, the pool's threads started.
        WaitFor([&] { return logger_.ReceivedFrames().size() >= 4; }, 10s);
        for (int i = 0; i < 3; ++i) HttpGet(serve_->Port(), "/api/readings");
        files_ = OpenFileCount(Pid());
        memory_ = ResidentKilobytes(Pid());
        framesAtStart_ = logger_.ReceivedFrames().size();
        started_ = std::chrono::steady_clock::now();
    }

    void TearDown() override {
        // Every read on schedule (two frames each), no read overran.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        const double reads = static_cast<double>(logger_.ReceivedFrames().size() - framesAtStart_) / 2;
        EXPECT_GE(reads, seconds / kIntervalSeconds - 1.5) << "reads in " << seconds << " s";
        EXPECT_EQ(serve_->Err().find("longer than the interval"), std::string::npos) << serve_->Err();
        // Resources back where they were once the viewers are gone.
        EXPECT_TRUE(WaitFor([&] { return OpenFileCount(Pid()) <= files_; }, 15s))
            << OpenFileCount(Pid()) << " open files, " << files_ << " before";
        EXPECT_LE(ResidentKilobytes(Pid()), memory_ + kMemorySlackKilobytes) << memory_ << " kB before";
        EXPECT_EQ(HttpGet(serve_->Port(), "/metrics").status, 200) << "still serving";
    }

    pid_t Pid() { return serve_->Program().Pid(); }
    int Port() const { return serve_->Port(); }

    TempDir dir_;
    LoggerSim logger_;
    std::unique_ptr<Serve> serve_;
    std::size_t files_ = 0, memory_ = 0, framesAtStart_ = 0;
    std::chrono::steady_clock::time_point started_;
};

TEST_F(ServeUnderAbuse, RefusedRequestsGetTheirStatusAndNoFileLeavesThePage) {
    const std::string longText(10000, 'a');
    const struct {
        std::string what, request;
        int status;
    } cases[] = {
        {"an over-long URL", Get("/" + longText), 414},
        {"an over-long header", Get("/", "X-Long: " + longText + "\r\n"), 400},
        {"a body on a read-only server", "POST /api/readings HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nab", 413},
        {"a method it does not know", "BREW / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 400},
        {"a write to a known path", "DELETE /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
        {"dot segments", Get("/../../etc/passwd"), 404},
        {"encoded dot segments", Get("/%2e%2e/%2e%2e/etc/passwd"), 404},
        {"encoded slashes", Get("/..%2f..%2fetc%2fpasswd"), 404},
        {"twice encoded dots", Get("/%252e%252e/%252e%252e/etc/passwd"), 404},
        {"a path below an asset", Get("/chart.js/../../../../etc/passwd"), 404},
        {"a doubled slash", Get("//etc/passwd"), 404},
        {"a NUL byte", Get("/app.js%00.html"), 404},
        {"a directory", Get("/api/"), 404},
        {"the page's source folder", Get("/page/index.html"), 404},
        {"Debian's Chart.js folder", Get("/usr/share/javascript/chart.js/chart.js"), 404},
    };
    for (const auto &c : cases) {
        std::string answer;

        EXPECT_EQ(RawStatus(Port(), c.request, &answer), c.status) << c.what << ":\n" << answer.substr(0, 200);
        EXPECT_EQ(answer.find("root:"), std::string::npos) << c.what;
    }
}

TEST_F(ServeUnderAbuse, AThousandConcurrentRequestsAreAllAnswered) {
    std::vector<RawConnection> connections;
    for (std::size_t i = 0; i < kFloodRequests; ++i) connections.emplace_back(Port());
    for (RawConnection &connection : connections) ASSERT_TRUE(connection.Send(Get("/api/readings")));
    std::vector<std::string> answers(connections.size());
    std::vector<bool> closed(connections.size(), false);
    std::size_t open = connections.size();
    for (const auto until = std::chrono::steady_clock::now() + 60s; open > 0 && std::chrono::steady_clock::now() < until;) {
        std::vector<pollfd> ready;
        for (std::size_t i = 0; i < connections.size(); ++i)
            if (!closed[i]) ready.push_back({connections[i].Socket(), POLLIN, 0});
        poll(ready.data(), ready.size(), 1000);
        for (const pollfd &one : ready) {
            if (!(one.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const auto i = static_cast<std::size_t>(
                std::find_if(connections.begin(), connections.end(), [&](const RawConnection &c) { return c.Socket() == one.fd; }) -
                connections.begin());
            char buffer[4096];
            const ssize_t got = recv(one.fd, buffer, sizeof buffer, 0);
            if (got > 0) answers[i].append(buffer, static_cast<std::size_t>(got));
            else closed[i] = true, --open;
        }
    }
    const auto answered = std::count_if(answers.begin(), answers.end(),
                                        [](const std::string &a) { return a.rfind("HTTP/1.1 200 OK\r\n", 0) == 0; });
    EXPECT_EQ(static_cast<std::size_t>(answered), kFloodRequests);
}

TEST_F(ServeUnderAbuse, SlowClientsHoldNeitherTheReadersNorOtherViewers) {
    std::vector<RawConnection> slow;
    for (int i = 0; i < 6; ++i) {
        slow.emplace_back(Port());
        slow.back().Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    // A header line a byte at a time, each just inside the server's read time-out.
    for (int second = 0; second < 6; ++second) {
        for (RawConnection &connection : slow) connection.Send("X");
        EXPECT_EQ(HttpGet(Port(), "/api/readings").status, 200) << "while slow clients drip";
        std::this_thread::sleep_for(1s);
    }
    slow.clear();
}

TEST_F(ServeUnderAbuse, RequestsTooSlowToArriveAreCutOffWhileOthersAreServed) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // An event stream, which must outlive the deadline ...
    RawConnection stream(Port());
    stream.Send(Get("/events"));
    ASSERT_TRUE(HeadArrived(stream.Receive(5s, HeadArrived)));
    // ... a kept-alive connection: a request at once, then a head as slow as the others' ...
    RawConnection keptAlive(Port());
    keptAlive.Send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(keptAlive.Receive(5s, HeadArrived).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    std::vector<RawConnection> slow;
    slow.push_back(std::move(keptAlive));
    slow.back().Send("GET / HTTP/1.1\r\n");
    // ... and more clients than serve has threads, each sending its head a byte a second.
    for (std::size_t i = 0; i < kServeThreads + 20; ++i) {
        slow.emplace_back(Port());
        slow.back().Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    // A viewer behind them all.
    auto viewer = std::async(std::launch::async, [port = Port()] {
        RawConnection connection(port);
        connection.Send(Get("/api/readings"));
        const std::string answer = connection.Receive(kRequestDeadline + kLateness, HeadArrived);
        return std::pair{answer.substr(0, answer.find("\r\n")), Clock::now()};
    });
    const auto asked = Clock::now();

    std::vector<std::string> answers(slow.size());
    std::vector<std::optional<Clock::duration>> cutAfter(slow.size());
    const auto allCut = [&] {
        return std::all_of(cutAfter.begin(), cutAfter.end(), [](const auto &cut) { return cut.has_value(); });
    };
    while (!allCut() && Clock::now() < start + kRequestDeadline + kLateness) {
        for (std::size_t i = 0; i < slow.size(); ++i) {
            if (cutAfter[i]) continue;
            answers[i] += Arrived(slow[i]);
            if (answers[i].find("HTTP/1.1 408 Request Timeout\r\n") == std::string::npos) slow[i].Send("X");
            else cutAfter[i] = Clock::now() - start;
        }
        std::this_thread::sleep_for(1s);
    }
    for (std::size_t i = 0; i < slow.size(); ++i) {
        ASSERT_TRUE(cutAfter[i]) << "client " << i << " not cut off: " << answers[i].substr(0, 200);
        EXPECT_GE(*cutAfter[i], kRequestDeadline) << "client " << i;
    }
    const auto [status, answered] = viewer.get();
    EXPECT_EQ(status, "HTTP/1.1 200 OK");
    EXPECT_LT(answered - asked, kRequestDeadline + kLateness);
    // The stream still goes on: a new reading's event after what was waiting.
    stream.Receive(100ms);
    EXPECT_NE(stream.Receive(2 * std::chrono::seconds(kIntervalSeconds) + 1s, [](const std::string &text) {
                        return text.find("data: ") != std::string::npos;
                    }).find("data: "),
              std::string::npos);
}

// As many viewers again as there are places, all at once and asking to keep
// their connections as browsers do: each refused one is answered at once and
// closed, so that it holds none of the threads the others need.
TEST_F(ServeUnderAbuse, EventStreamsBeyondTheLimitAreRefusedAtOnceAndHoldNoThread) {
    const std::string keptAlive = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<RawConnection> viewers;
    for (std::size_t i = 0; i < 2 * kStreamLimit; ++i) {
        viewers.emplace_back(Port());
        viewers.back().Send(keptAlive);
    }
    // Well inside what a refused viewer would wait for a thread held by a kept-alive 503.
    const auto until = std::chrono::steady_clock::now() + 5s;
    std::size_t streams = 0, refused = 0, closed = 0;
    for (RawConnection &viewer : viewers) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // A stream's head, or all of a refusal up to the server's close.
        const std::string answer = viewer.Receive(std::max(left, 0ms), [](const std::string &text) {
            return HeadArrived(text) && text.rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
        });
        if (answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0) ++streams;
        if (answer.rfind("HTTP/1.1 503 ", 0) != 0) continue;
        ++refused;
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
        char byte = 0;
        if (recv(viewer.Socket(), &byte, 1, MSG_DONTWAIT) == 0) ++closed;
    }
    EXPECT_EQ(streams, kStreamLimit);
    EXPECT_EQ(refused, kStreamLimit) << "answered 503 within 5 s";
    EXPECT_EQ(closed, kStreamLimit) << "closed after their 503 within 5 s";
}

TEST_F(ServeUnderAbuse, EventStreamsBeyondTheLimitAreRefusedAndDroppedOnesGiveBackTheirPlace) {
    std::vector<RawConnection> streams;
    for (std::size_t i = 0; i < kStreamLimit; ++i) {
        streams.emplace_back(Port());
        streams.back().Send(Get("/events"));
    }
    for (RawConnection &stream : streams)
        EXPECT_EQ(stream.Receive(5s, HeadArrived).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    std::string refused;
    EXPECT_EQ(RawStatus(Port(), Get("/events"), &refused), 503);
    EXPECT_NE(refused.find("Retry-After: "), std::string::npos) << refused;
    streams.clear();
    // Dropped streams are noticed at the next reading and free their places.
    EXPECT_TRUE(WaitFor(
        [&] {
            RawConnection stream(Port());
            stream.Send(Get("/events"));
            return stream.Receive(1500ms, HeadArrived).rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
        },
        10s));
}

}  // namespace
