// korvex_1.dll linked at load time, as the demo links it, talking to the
// simulated loggers that wine reaches as COM ports.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "korvex_1.h"
#include "tests/windows/sim_ports.h"

namespace {

using korvex::wine::FromRunScript;
using korvex::wine::SimFrameLog;
using korvex::wine::SimPort;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using ReplyBytes = std::array<uint8_t, 7>;

// Arguments of one TxRx call at their full 32-bit width, so that a case can also pass values that
// do not fit in a byte.
struct Request {
    int32_t command;
    int32_t subCommand;
    std::array<int32_t, 5> data;
};

// Goes out as 86 03 00 FF FF 00 00 79: command 6 appears as 86, and each 255 as FF.
constexpr Request kPreparatory{6, 3, {0, 255, 255, 0, 0}};
constexpr Request kNotPermitted{2, 3, {0, 0, 0, 0, 0}};

// Spreads the request over TxRx's separate parameters and points its seven outputs at consecutive
// bytes of `reply`. The slot is passed on unmasked, so tests can check how the library reduces it.
int32_t Send(int32_t slot, const Request &request, ReplyBytes &reply) {
    const auto &d = request.data;
    return TxRx(slot, request.command, request.subCommand, d[0], d[1], d[2], d[3], d[4], &reply[0],
                &reply[1], &reply[2], &reply[3], &reply[4], &reply[5], &reply[6]);
}

// What the caller's bytes hold before a call; a failed call leaves them so.
ReplyBytes Untouched() {
    ReplyBytes bytes;
    // A non-zero pattern, so that zeros written by a failed call would show up in the comparison.
    bytes.fill(0xA5);
    return bytes;
}

milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// Closes the slot when a test ends, however it ends.
class SlotGuard {
public:
    // Make the guard only after the open has succeeded; it takes over a slot that is already open
    // and opens nothing itself.
    explicit SlotGuard(int32_t slot) : slot_(slot) {}
    ~SlotGuard() { CloseComport(slot_); }
    // A copy would close the same slot a second time, perhaps after a later test had opened it
    // again.
    SlotGuard(const SlotGuard &) = delete;
    SlotGuard &operator=(const SlotGuard &) = delete;

private:
    int32_t slot_;
};

// Reads the whole log afresh on each call, one string per line. A file that cannot be opened gives
// an empty list, the same as a log without frames.
std::vector<std::string> LoggedFrames(const std::string &path = SimFrameLog()) {
    std::ifstream log(path);
    std::vector<std::string> frames;
    for (std::string line; std::getline(log, line);) frames.push_back(line);
    return frames;
}

// Waits until the simulator has logged `count` frames. Under wine the purge
// before the next request also drops what the pty's reader has not taken
// yet, which a real port has sent by then.
void WaitUntilLogged(std::size_t count) {
    // Gives up silently after one second; the caller's own check of the frame count then reports
    // the missing frame.
    const auto until = Clock::now() + milliseconds(1000);
    while (LoggedFrames().size() < count && Clock::now() < until) Sleep(5);
}

TEST(WireFrames, RequestsGoOutAsTheWorkedFrames) {
    ASSERT_EQ(OpenComport(0, SimPort("NORMAL").c_str()), KORVEX_OK);
    SlotGuard guard(0);
    ReplyBytes reply{};
    // The log may already hold frames of earlier requests, so the test looks only at what is added
    // from this index on.
    const std::size_t before = LoggedFrames().size();
    struct Case {
        const char *what;
        std::function<int32_t()> send;
        const char *frame;
    };
    // The order matters, as frame i is compared with case i. The last case names slot 256, whose
    // low 8 bits are the open slot 0; 0x106 becomes 06, 0x1FF becomes FF and -256 becomes 00,
    // which gives the preparatory frame again.
    const std::vector<Case> cases{
        {"wake-up",
         [&] {
             // The result is kept while the wait runs, so that the frame is in the log before the
             // next case's request purges the line.
             const int32_t result = WakeUp(0);
             WaitUntilLogged(before + 1);
             return result;
         },
         "00 00 00 00 00 00 00 00"},
        {"preparatory request", [&] { return Send(0, kPreparatory, reply); }, "86 03 00 FF FF 00 00 79"},
        {"value request, channels 0 5 7", [&] { return Send(0, {2, 2, {0, 5, 7, 0, 0}}, reply); },
         "82 02 00 05 07 00 00 78"},
        {"value request, channels 0 1 2", [&] { return Send(0, {2, 2, {0, 1, 2, 0, 0}}, reply); },
         "82 02 00 01 02 00 00 43"},
        {"only the low 8 bits of each argument",
         [&] { return Send(256, {0x106, 0x303, {0x100, 0x1FF, 0x2FF, 0x400, -256}}, reply); },
         "86 03 00 FF FF 00 00 79"},
    };

    for (const Case &c : cases) EXPECT_EQ(c.send(), KORVEX_OK) << c.what;

    const std::vector<std::string> frames = LoggedFrames();
    // Stops here on a wrong count, since the loop below would index past the end if a frame were
    // missing.
    ASSERT_EQ(frames.size(), before + cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(frames[before + i], cases[i].frame) << cases[i].what;
}

TEST(ResultCodes, EachLoggerBehaviourGivesItsCode) {
    struct Case {
        const char *role;
        int32_t result;
        uint8_t status;  // reply byte 0 handed back on results 0 and 1
    };
    const Case cases[]{
        {"NORMAL", KORVEX_OK, 0x86},       {"CLASS001", KORVEX_STATUS_CLASS_001, 0x25},
        {"SILENT", KORVEX_NO_REPLY, 0},    {"SHORT", KORVEX_SHORT_REPLY, 0},
        {"BAD_CHECKSUM", KORVEX_BAD_CHECKSUM, 0}, {"ZERO", KORVEX_ZERO_REPLY, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.role);
        ASSERT_EQ(OpenComport(10, SimPort(c.role).c_str()), KORVEX_OK);
        // Lives for one pass of the loop, so slot 10 is closed before the next role opens it;
        // otherwise that open would give KORVEX_SLOT_STATE.
        SlotGuard guard(10);
        ReplyBytes reply = Untouched();
        EXPECT_EQ(Send(10, kPreparatory, reply), c.result);
        // On a negative result all seven bytes must keep their fill pattern, and the 0 in the
        // table's status column is not looked at.
        if (c.result < 0) {
            EXPECT_EQ(reply, Untouched());
        } else {
            EXPECT_EQ(reply[0], c.status);
            EXPECT_EQ(reply[1], 0x03);  // the sub-command, echoed
        }
    }
}

TEST(ResultCodes, SilentLoggerTimesOutAfterAboutHalfASecond) {
    ASSERT_EQ(OpenComport(11, SimPort("SILENT").c_str()), KORVEX_OK);
    SlotGuard guard(11);
    ReplyBytes reply{};
    // Taken after the open, so that the time the open spends on settling the line does not count.
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Send(11, kPreparatory, reply), KORVEX_NO_REPLY);
    // The bounds lie loosely around the 508 ms read time-out, to allow for coarse timers below and
    // a slow machine above.
    EXPECT_GE(Since(start), milliseconds(400));
    EXPECT_LT(Since(start), milliseconds(1500));
}

TEST(ResultCodes, RefusedRequestsAndClosedSlotsSendNothing) {
    // No other test here opens this slot, so the result does not depend on the order in which
    // tests run.
    constexpr int32_t kNeverOpened = 20;
    struct Case {
        const char *what;
        Request request;
        int32_t result;
    };
    const Case cases[]{
        {"form not permitted, filtered before the slot check", kNotPermitted, KORVEX_REQUEST_REFUSED},
        {"permitted form on a closed slot", kPreparatory, KORVEX_SLOT_STATE},
    };
    for (const Case &c : cases) {
        ReplyBytes reply = Untouched();
        EXPECT_EQ(Send(kNeverOpened, c.request, reply), c.result) << c.what;
        EXPECT_EQ(reply, Untouched()) << c.what;
    }
    EXPECT_EQ(WakeUp(kNeverOpened), KORVEX_SLOT_STATE);
}

// Its replies come 800 ms after the request (run_wine_tests.sh), after the
// 508 ms read time-out: each one lands in the input queue as stale bytes.
TEST(StaleInput, LateReplyIsDiscardedBeforeTheNextRequest) {
    ASSERT_EQ(OpenComport(12, SimPort("LATE").c_str()), KORVEX_OK);
    SlotGuard guard(12);
    ReplyBytes reply{};
    ASSERT_EQ(Send(12, kPreparatory, reply), KORVEX_NO_REPLY);
    // The first call gives up at about 508 ms and this sleep ends at about 1208 ms, well after the
    // reply due at 800 ms. The second request's own reply is late as well, so a right answer is
    // again no reply.
    Sleep(700);  // the late reply arrives meanwhile
    // Read as the answer to this request it would give 0.
    EXPECT_EQ(Send(12, kPreparatory, reply), KORVEX_NO_REPLY);
}

TEST(OpenClose, OpenWaitsForTheLineToSettle) {
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(OpenComport(0, SimPort("NORMAL").c_str()), KORVEX_OK);
    // Measured before anything else runs, so it covers the open alone.
    const milliseconds took = Since(start);
    SlotGuard guard(0);
    EXPECT_GE(took, milliseconds(500));
    EXPECT_LT(took, milliseconds(2000));
}

TEST(OpenClose, SlotInUseKeepsItsPortUntilClosed) {
    ReplyBytes reply{};
    ASSERT_EQ(OpenComport(0, SimPort("NORMAL").c_str()), KORVEX_OK);
    // A different port on the same slot: the refusal comes from the slot being in use, and the
    // exchange that follows shows that the first port still answers.
    EXPECT_EQ(OpenComport(0, SimPort("SPARE").c_str()), KORVEX_SLOT_STATE);
    EXPECT_EQ(Send(0, kPreparatory, reply), KORVEX_OK);
    EXPECT_EQ(CloseComport(0), KORVEX_OK);
    EXPECT_EQ(CloseComport(0), KORVEX_SLOT_STATE);
    EXPECT_EQ(Send(0, kPreparatory, reply), KORVEX_SLOT_STATE);

    ASSERT_EQ(OpenComport(0, SimPort("NORMAL").c_str()), KORVEX_OK) << "open again after close";
    EXPECT_EQ(Send(0, kPreparatory, reply), KORVEX_OK);
    EXPECT_EQ(CloseComport(0), KORVEX_OK);
}

TEST(OpenClose, SlotNumberUsesItsLowEightBits) {
    // 257 is 0x101, so its low 8 bits name slot 1. Closing 1 therefore closes it, and closing 257
    // afterwards finds the slot closed.
    ASSERT_EQ(OpenComport(257, SimPort("SPARE").c_str()), KORVEX_OK);
    EXPECT_EQ(CloseComport(1), KORVEX_OK);
    EXPECT_EQ(CloseComport(257), KORVEX_SLOT_STATE);
}

TEST(OpenClose, NamesOfNoPortFailAndLeaveTheSlotClosed) {
    const char *const names[]{nullptr, "", "COM99", "NO SUCH PORT"};
    for (const char *name : names) {
        SCOPED_TRACE(name != nullptr ? name : "(null)");
        EXPECT_EQ(OpenComport(2, name), KORVEX_DEVICE);
        // KORVEX_SLOT_STATE from the close proves that the failed open left nothing behind, and
        // the next name can use the same slot.
        EXPECT_EQ(CloseComport(2), KORVEX_SLOT_STATE);
    }
}

TEST(OpenClose, SecondOpenOfAnOpenPortIsRefused) {
    ASSERT_EQ(OpenComport(0, SimPort("NORMAL").c_str()), KORVEX_OK);
    SlotGuard guard(0);
    // Uses a slot of its own, so that a refusal can only come from the port and not from slot 0
    // being in use.
    const int32_t second = OpenComport(1, SimPort("NORMAL").c_str());
    if (second == KORVEX_OK) {
        // No guard covers slot 1, so it is closed by hand before the skip leaves the test.
        CloseComport(1);
        GTEST_SKIP() << "wine does not enforce the exclusive open of a COM port on a pty; "
                        "on Windows this open fails with -2";
    }
    EXPECT_EQ(second, KORVEX_DEVICE);
}

// A logger behind ser2net, reached through Winsock: the settings go over
// RFC 2217 and the preparatory request's FF bytes go out doubled, to reach
// the logger as they stand.
TEST(NetworkPort, ReadThroughRfc2217) {
    // The network logger writes a log of its own, so its frames are counted apart from those of
    // the serial ones.
    const std::string log = FromRunScript("KORVEX_SIM_NETWORK_FRAME_LOG");
    ASSERT_EQ(OpenComport(30, SimPort("RFC2217").c_str()), KORVEX_OK);
    SlotGuard guard(30);
    const std::size_t before = LoggedFrames(log).size();
    ReplyBytes reply = Untouched();
    ASSERT_EQ(Send(30, kPreparatory, reply), KORVEX_OK);
    EXPECT_EQ(reply[0], 0x86);
    Sleep(500);
    ASSERT_EQ(Send(30, {2, 2, {0, 5, 7, 0, 0}}, reply), KORVEX_OK);
    EXPECT_EQ(reply[0], 0x82);
    EXPECT_NE(reply, Untouched());
    const std::vector<std::string> frames = LoggedFrames(log);
    ASSERT_EQ(frames.size(), before + 2);
    EXPECT_EQ(frames[before], "86 03 00 FF FF 00 00 79");
    EXPECT_EQ(frames[before + 1], "82 02 00 05 07 00 00 78");
}

TEST(NetworkPort, BusyAndClosedServersGiveMinus2) {
    ASSERT_EQ(OpenComport(30, SimPort("RFC2217").c_str()), KORVEX_OK);
    // Slot 31 needs no guard: each open on it is expected to fail, which leaves it closed for the
    // next attempt.
    SlotGuard guard(30);
    EXPECT_EQ(OpenComport(31, SimPort("RFC2217").c_str()), KORVEX_DEVICE) << "the server holds it for slot 30";
    EXPECT_EQ(OpenComport(31, "tcp://127.0.0.1:1"), KORVEX_DEVICE);
    // The .invalid domain is reserved and never resolves, so this open fails at the name lookup.
    EXPECT_EQ(OpenComport(31, "rfc2217://no-such-host.invalid:4001"), KORVEX_DEVICE);
}

}  // namespace
