// tcp:// and rfc2217:// ports through a real ser2net in front of the
// simulated logger, and through small servers of the test's own where
// ser2net cannot be made to misbehave.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "korvex_1.h"
#include "sim/logger_sim.h"
#include "tests/ser2net/ser2net_server.h"

namespace {

using korvex::Frame;
using korvex::sim::Behaviour;
using korvex::sim::Fault;
using korvex::sim::LoggerSim;
using korvex::testing::FreeLoopbackPort;
using korvex::testing::HangingPort;
using korvex::testing::Ser2net;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Reply = std::array<std::uint8_t, 7>;
// Each exchange starts from this pattern where a test must show that a failure stored nothing.
constexpr Reply kUntouched{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};

struct Request {
    int command, subCommand, d2 = 0, d3 = 0, d4 = 0, d5 = 0, d6 = 0;
};
constexpr Request kPreparatory{6, 3, 0, 255, 255, 0, 0};
constexpr Request kValues{2, 2, 0, 5, 7, 0, 0};
// The frame for kPreparatory as the logger receives it. Command 6 travels as 0x86, with the top
// bit set, followed by the subcommand 3, the five data bytes 00 FF FF 00 00 and the check byte.
// Command 2 becomes 0x82 in the same way.
constexpr Frame kPreparatoryFrame{0x86, 0x03, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x79};
constexpr Frame kValuesFrame{0x82, 0x02, 0x00, 0x05, 0x07, 0x00, 0x00, 0x78};

std::int32_t Exchange(std::int32_t slot, const Request &r, Reply &reply) {
    return TxRx(slot, r.command, r.subCommand, r.d2, r.d3, r.d4, r.d5, r.d6, &reply[0], &reply[1], &reply[2],
                &reply[3], &reply[4], &reply[5], &reply[6]);
}

long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Joins two bytes, low byte first, and takes the result as a signed 16-bit number: FF FF gives -1,
// while FF 00 gives 255. The index can be 5 at most, since the byte after it is read too.
int Value(const Reply &reply, int index) { return static_cast<std::int16_t>(reply[index] | reply[index + 1] << 8); }

enum class Form { Raw, Rfc2217 };
std::string Url(const Ser2net &server, Form form) {
    return form == Form::Raw ? server.RawUrl() : server.Rfc2217Url();
}

// The simulated logger behind ser2net, opened into slot 0 through one URL form.
class ThroughSer2net : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        url = Url(server, GetParam());
        const auto start = Clock::now();
        ASSERT_EQ(OpenComport(0, url.c_str()), KORVEX_OK);
        EXPECT_GE(MillisecondsSince(start), 500) << "the line settles after the open";
    }
    // The result is ignored because a test may have closed the slot or lost its server. Slot 0
    // must be free again for the next test, which opens it anew.
    void TearDown() override { CloseComport(0); }
    std::int32_t Send(const Request &request) { return Exchange(0, request, reply); }

    // Must stay ahead of the server, whose initializer asks the logger for its device path.
    // Destruction runs the other way, so the server goes first.
    LoggerSim logger;
    Ser2net server{logger.DevicePath()};
    std::string url;
    Reply reply = kUntouched;
};

INSTANTIATE_TEST_SUITE_P(UrlForms, ThroughSer2net, ::testing::Values(Form::Raw, Form::Rfc2217),
                         [](const auto &info) { return info.param == Form::Raw ? "Tcp" : "Rfc2217"; });

// The preparatory request carries FF FF: over rfc2217:// it goes out doubled
// and must reach the logger as two bytes.
TEST_P(ThroughSer2net, FullReadWithTheLoggersValuesAndFramesByteForByte) {
    ASSERT_EQ(Send(kPreparatory), KORVEX_OK);
    EXPECT_EQ(reply[0], 0x86);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(Send(kValues), KORVEX_OK);
    const auto readings = korvex::sim::PlausibleReadings();
    EXPECT_EQ(reply[0], 0x82);
    // kValues asks for readings 0, 5 and 7 in its first three data bytes. They come back in that
    // order, two bytes each, from reply bytes 1, 3 and 5.
    EXPECT_EQ(Value(reply, 1), readings[0]);
    EXPECT_EQ(Value(reply, 3), readings[5]);
    EXPECT_EQ(Value(reply, 5), readings[7]);
    EXPECT_EQ(WakeUp(0), KORVEX_OK);
    // A wake-up waits for no reply, so the call can return before its frame has passed through
    // ser2net. Comparing the frames at once could miss the third.
    ASSERT_TRUE(logger.WaitForFrames(3, 2s));
    EXPECT_EQ(logger.ReceivedFrames(), (std::vector<Frame>{kPreparatoryFrame, kValuesFrame, Frame{}}));
}

// Replies with 0xFF in them come back doubled over rfc2217:// and are undoubled here.
TEST_P(ThroughSer2net, RepliesWithFFBytesComeBackWhole) {
    korvex::sim::Readings readings = korvex::sim::PlausibleReadings();
    // Readings 5 and 7 are ones that kValues asks for, so both patterns really cross the
    // connection.
    readings[5] = -1;      // FF FF
    readings[7] = 0x00FF;  // FF 00
    logger.SetReadings(readings);
    ASSERT_EQ(Send(kValues), KORVEX_OK);
    EXPECT_EQ(Value(reply, 3), -1);
    EXPECT_EQ(Value(reply, 5), 0x00FF);
}

TEST_P(ThroughSer2net, LoggerFaultsGiveTheirCodes) {
    struct Case { const char *what; Behaviour behaviour; std::int32_t result; };
    // The pace of 960 is 9600 baud divided by the 10 bits of a character. Eight bytes then take a
    // little over 8 ms, well within the read time-out.
    const Case cases[] = {
        {"wrong checksum", {Fault::BadChecksum}, KORVEX_BAD_CHECKSUM},
        {"paced at 9600 baud", {Fault::None, 960}, KORVEX_OK},
        {"7 bytes", {Fault::ShortReply}, KORVEX_SHORT_REPLY},
    };
    for (const Case &c : cases) {
        logger.SetBehaviour(c.behaviour);
        reply = kUntouched;
        EXPECT_EQ(Send(kPreparatory), c.result) << c.what;
        // Only failures must leave the outputs alone; the paced case succeeds and fills them.
        if (c.result < 0) {
            EXPECT_EQ(reply, kUntouched) << c.what;
        }
    }
}

TEST_P(ThroughSer2net, SilentLoggerTimesOutAfterAboutHalfASecond) {
    logger.SetBehaviour({Fault::Silent});
    const auto start = Clock::now();
    EXPECT_EQ(Send(kPreparatory), KORVEX_NO_REPLY);
    const long elapsed = MillisecondsSince(start);
    // The lower bound proves that the read really waited. The upper one is loose, to allow for
    // ser2net and a busy machine.
    EXPECT_GE(elapsed, 500);
    EXPECT_LT(elapsed, 1500);
}

// Replies that come after the time-out are gone before the next request.
TEST_P(ThroughSer2net, LateRepliesAreDiscardedByTheNextPurge) {
    // Every reply now comes 800 ms after its request, later than the read time-out of about half a
    // second.
    logger.SetBehaviour({Fault::None, 0, 0, 800ms});
    ASSERT_EQ(Send(kPreparatory), KORVEX_NO_REPLY);
    std::this_thread::sleep_for(700ms);  // the late reply arrives meanwhile
    // The second request's own reply is late as well, so silence is the right result. If the first
    // reply had survived the purge, it would be taken for the answer and the result would be
    // KORVEX_OK.
    EXPECT_EQ(Send(kPreparatory), KORVEX_NO_REPLY);
}

TEST_P(ThroughSer2net, ASecondClientIsRefusedWhileTheFirstHoldsThePort) {
    const auto start = Clock::now();
    EXPECT_EQ(OpenComport(1, url.c_str()), KORVEX_DEVICE);
    EXPECT_LT(MillisecondsSince(start), 2500);
    EXPECT_EQ(Send(kPreparatory), KORVEX_OK) << "the first client keeps its port";
}

TEST_P(ThroughSer2net, ALostServerFailsTheClearBeforeAndTheReadDuringAnExchange) {
    logger.SetBehaviour({Fault::Silent});
    // Stops the server 200 ms into a read that lasts about 500 ms, so the loss falls in the middle
    // of the wait. The silent logger keeps the read from ending earlier.
    std::thread stopper([this] {
        std::this_thread::sleep_for(200ms);
        server.Stop();
    });
    EXPECT_EQ(Send(kPreparatory), KORVEX_READ);
    stopper.join();
    // With the connection gone, the exchange fails at its first step and never gets as far as
    // writing.
    EXPECT_EQ(Send(kPreparatory), KORVEX_CLEAR_ERROR);
    EXPECT_EQ(WakeUp(0), KORVEX_CLEAR_ERROR);
    // Closing succeeds although the other end has vanished, and this frees the slot for the new
    // open below.
    EXPECT_EQ(CloseComport(0), KORVEX_OK);
    server.Start();
    logger.SetBehaviour({});
    ASSERT_EQ(OpenComport(0, url.c_str()), KORVEX_OK) << "the server is back";
    EXPECT_EQ(Send(kPreparatory), KORVEX_OK);
}

// Over rfc2217:// the open sets the line: ser2net opened it at 19200 7E2.
TEST(Rfc2217, TheLineSettingsReachThePseudoTerminal) {
    LoggerSim logger;
    Ser2net server(logger.DevicePath());
    ASSERT_EQ(OpenComport(0, server.Rfc2217Url().c_str()), KORVEX_OK);
    // Terminal settings belong to the device and not to a descriptor, so a second descriptor sees
    // what ser2net applied. O_NOCTTY keeps the device from becoming the test's controlling
    // terminal. The settings are read while the port is still open.
    const int fd = open(logger.DevicePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios line{};
    ASSERT_EQ(tcgetattr(fd, &line), 0);
    close(fd);
    CloseComport(0);
    EXPECT_EQ(cfgetospeed(&line), B9600);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << "no parity, one stop bit, no flow control";
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u) << "raw input";
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw input";
    EXPECT_EQ(line.c_oflag & OPOST, 0u) << "raw output";
}

// A listening socket on loopback that records whether anyone connected.
class Listener {
public:
    // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. Once
    // listen has been called, the kernel completes connections by itself, so a client can connect
    // even if Accept is never called. The socket is non-blocking so that accept cannot hang if a
    // client disappears after poll has reported it.
    Listener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(fd_, reinterpret_cast<sockaddr *>(&address), length);
        getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length);
        listen(fd_, 4);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { close(fd_); }
    // A copy would close the same descriptor twice.
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    int Port() const { return port_; }
    // The next client within `timeout`, or -1.
    int Accept(std::chrono::milliseconds timeout) {
        // The caller owns the returned socket and must close it. A timeout of 0 only looks at
        // connections that are already waiting.
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(timeout.count())) != 1) return -1;
        return accept(fd_, nullptr, nullptr);
    }

private:
    int fd_;
    int port_ = 0;
};

TEST(PortUrls, MalformedNamesGiveMinus2AndConnectNowhere) {
    Listener listener;
    // Most of the names carry the port of a live listener, so a parser that overlooked the flaw
    // would connect and be noticed.
    const std::string port = std::to_string(listener.Port());
    const std::string longHost(300, 'a');
    // Port numbers end at 65535, so 65536 is the first one too large. The length 17 covers the 15
    // characters of the address, the NUL and the colon; without it the string would stop before
    // the NUL.
    const std::vector<std::string> names{
        "tcp://127.0.0.1",
        "rfc2217://127.0.0.1:",
        "tcp://127.0.0.1:0",
        "tcp://127.0.0.1:65536",
        "rfc2217://127.0.0.1:99999999999",
        "tcp://" + longHost + ":" + port,
        std::string("tcp://127.0.0.1\0:", 17) + port,  // the C string ends at the NUL
        "tcp://127.0.0.1: " + port,
        "tcp:// 127.0.0.1:" + port,
        "tcp://127.0.0.1:" + port + " ",
        "tcp://127.0.0.1:-" + port,
        "tcp://[::1:" + port,
        "tcp://:" + port,
        "tcp://127.0.0.1:" + port + "/x",
    };
    for (const std::string &name : names) EXPECT_EQ(OpenComport(0, name.c_str()), KORVEX_DEVICE) << name;
    EXPECT_EQ(listener.Accept(0ms), -1) << "a malformed name connected";
}

TEST(PortUrls, ClosedPortsAndUnknownHostsGiveMinus2WithinTheBound) {
    // Nothing listens on this port, so loopback refuses the connection. The top-level name
    // "invalid" is reserved and does not resolve.
    const std::string closed = std::to_string(FreeLoopbackPort());
    for (const std::string &name : {"tcp://127.0.0.1:" + closed, "rfc2217://127.0.0.1:" + closed,
                                   std::string("tcp://no-such-host.invalid:4001"),
                                   std::string("rfc2217://no-such-host.invalid:4001")}) {
        const auto start = Clock::now();
        EXPECT_EQ(OpenComport(0, name.c_str()), KORVEX_DEVICE) << name;
        EXPECT_LE(MillisecondsSince(start), 2500) << name;
    }
}

// A connect that the server's machine never answers is given up at the bound.
TEST(PortUrls, AConnectThatHangsGivesMinus2WithinTheBound) {
    const HangingPort hanging;
    for (const char *scheme : {"tcp://", "rfc2217://"}) {
        // The parentheses make a std::string first; two plain character pointers cannot be added.
        const std::string name = scheme + ("127.0.0.1:" + std::to_string(hanging.Port()));
        const auto start = Clock::now();
        EXPECT_EQ(OpenComport(0, name.c_str()), KORVEX_DEVICE) << name;
        const long elapsed = MillisecondsSince(start);
        // The lower bound tells a connect that was given up from one that was refused at once.
        EXPECT_GE(elapsed, 1500) << name;
        EXPECT_LE(elapsed, 2500) << name;
    }
}

// A server that accepts and then never answers the Telnet negotiation.
TEST(PortUrls, ASilentServerTimesOutWithinTheBound) {
    // Accept is not called, but the kernel still completes the connection. The time is therefore
    // spent waiting for the negotiation, not for the connect.
    Listener listener;
    const auto start = Clock::now();
    EXPECT_EQ(OpenComport(0, ("rfc2217://127.0.0.1:" + std::to_string(listener.Port())).c_str()), KORVEX_DEVICE);
    const long elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 1500);
    EXPECT_LE(elapsed, 2500);
}

// A minimal RFC 2217 server of the test's own: agrees to binary mode and the
// com-port option (unless told to refuse it) and answers each setting with
// the value asked for (its signature query with its name), except the baud
// rate it is given.
class FakeComPortServer {
public:
    FakeComPortServer(bool grantComPort, std::uint32_t answeredBaudRate)
        : grantComPort_(grantComPort), baudRate_(answeredBaudRate), thread_([this] { Serve(); }) {}
    // Serve checks the flag at least every 50 ms or so, which keeps the join short. Destroying a
    // thread that has not been joined would end the program.
    ~FakeComPortServer() {
        stopping_ = true;
        thread_.join();
    }
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(listener_.Port()); }

private:
    static constexpr std::uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDo = 253, kDont = 254;

    void Serve() {
        int client = -1;
        while (client < 0 && !stopping_) client = listener_.Accept(50ms);
        if (client < 0) return;
        // Sent without waiting for the client's own offers. Option 0 is binary transmission,
        // agreed in both directions, and 44 is the com-port option, granted or refused with DO or
        // DONT.
        const std::vector<std::uint8_t> greeting{kIac, kDo, 0, kIac, kWill, 0, kIac,
                                                 grantComPort_ ? kDo : kDont, 44};
        send(client, greeting.data(), greeting.size(), MSG_NOSIGNAL);
        std::vector<std::uint8_t> sub;
        bool inSub = false, afterIac = false;
        while (!stopping_) {
            pollfd entry{client, POLLIN, 0};
            if (poll(&entry, 1, 50) != 1) continue;
            std::uint8_t byte;
            if (recv(client, &byte, 1, 0) != 1) break;
            // Handles the byte after an IAC: it starts a subnegotiation, ends one, or stands for a
            // data byte 255 inside one. Other commands are dropped, and so is the option byte
            // after them: in IAC WILL 0, WILL is consumed here and the 0 is ignored because no
            // subnegotiation is open.
            if (afterIac) {
                afterIac = false;
                if (byte == kSb) inSub = true, sub.clear();
                else if (byte == kSe && inSub) inSub = false, Answer(client, sub);
                else if (byte == kIac && inSub) sub.push_back(byte);
            } else if (byte == kIac) {
                afterIac = true;
            } else if (inSub) {
                sub.push_back(byte);
            }
        }
        close(client);
    }

    // Takes a copy because the request is turned into its own answer. Settings other than the
    // signature and the baud rate keep the value the client sent.
    void Answer(int client, std::vector<std::uint8_t> sub) {
        if (sub.size() < 2 || sub[0] != 44) return;
        if (sub[1] == 0) sub = {44, 0, 'f', 'a', 'k', 'e'};
        // The rate goes out as four bytes, highest first: 19200 is 0x4B00 and becomes 0, 0, 0x4B,
        // 0.
        if (sub[1] == 1) sub = {44, 1, std::uint8_t(baudRate_ >> 24), std::uint8_t(baudRate_ >> 16),
                                std::uint8_t(baudRate_ >> 8), std::uint8_t(baudRate_)};
        // RFC 2217 numbers a server's answer 100 above the client's command, so setting the baud
        // rate, 1, is answered with 101.
        sub[1] += 100;
        std::vector<std::uint8_t> answer{kIac, kSb};
        answer.insert(answer.end(), sub.begin(), sub.end());
        answer.insert(answer.end(), {kIac, kSe});
        send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    }

    Listener listener_;
    bool grantComPort_;
    std::uint32_t baudRate_;
    std::atomic<bool> stopping_{false};
    // Must remain the last member: the thread starts as soon as it is constructed, and Serve uses
    // all the members above.
    std::thread thread_;
};

TEST(Rfc2217, SettingsTheServerRefusesGiveMinus3) {
    struct Case { const char *what; bool grantComPort; std::uint32_t baudRate; std::int32_t result; };
    const Case cases[] = {
        {"every setting granted", true, 9600, KORVEX_OK},
        {"another baud rate", true, 19200, KORVEX_LINE_SETTINGS},
        {"the com-port option refused", false, 9600, KORVEX_LINE_SETTINGS},
    };
    for (const Case &c : cases) {
        FakeComPortServer server(c.grantComPort, c.baudRate);
        const auto start = Clock::now();
        EXPECT_EQ(OpenComport(0, server.Url().c_str()), c.result) << c.what;
        if (c.result != KORVEX_OK) {
            // A successful open includes a settle wait of 500 ms, so a shorter time shows that the
            // refusal skipped it.
            EXPECT_LT(MillisecondsSince(start), 500) << c.what << ": no settle wait";
        }
        // Only the granted case has a port to close; for the others the result is ignored.
        CloseComport(0);
    }
}

}  // namespace
