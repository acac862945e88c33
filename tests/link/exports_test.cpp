// The five exports over real pseudo-terminals, against the simulated logger.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "korvex_1.h"
#include "sim/logger_sim.h"

namespace {

using korvex::Frame;
using korvex::sim::Behaviour;
using korvex::sim::Fault;
using korvex::sim::LoggerSim;
using Clock = std::chrono::steady_clock;
using Reply = std::array<std::uint8_t, 7>;
// A fill pattern that shows whether a call stored anything in the reply bytes.
constexpr Reply kUntouched{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};

// The numbers passed to TxRx after the slot. They are plain ints so that tests can pass values
// that don't fit a byte, and data fields left out are 0.
struct Request {
    int command, subCommand, d2 = 0, d3 = 0, d4 = 0, d5 = 0, d6 = 0;
};
constexpr Request kPreparatory{6, 3, 0, 255, 255, 0, 0};

// Spreads a request and a reply array over the long parameter list of TxRx. The reply is passed in
// by the caller, so bytes the call leaves alone keep their earlier content.
std::int32_t Exchange(std::int32_t slot, const Request &r, Reply &reply) {
    return TxRx(slot, r.command, r.subCommand, r.d2, r.d3, r.d4, r.d5, r.d6, &reply[0], &reply[1],
                &reply[2], &reply[3], &reply[4], &reply[5], &reply[6]);
}

// The cast truncates to whole milliseconds, so a result of 500 means that at least 500 ms have
// passed.
long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs `body` in a forked child and returns the child's exit status, or -1
// when it did not exit normally. `body` returns the status or exits itself.
template <typename Body>
int ExitStatusOfChild(Body body) {
    std::fflush(nullptr);  // or the child writes the parent's buffered output again
    const pid_t child = fork();
    // _exit skips exit handlers and static destructors, so the child ends without running the
    // parent's clean-up. A body that wants those steps calls std::exit itself.
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A pseudo-terminal of the test's own, cooked as a fresh one is, whose
// master side reads nothing.
class OwnPty {
public:
    OwnPty() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
        // The name stays empty when any step fails, and the test then fails when it opens the
        // device. ptsname returns a static buffer, so the name is copied into a string.
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) device_ = ptsname(master_);
    }
    ~OwnPty() { if (master_ >= 0) close(master_); }
    // A copy would close the same descriptor a second time.
    OwnPty(const OwnPty &) = delete;
    OwnPty &operator=(const OwnPty &) = delete;
    const char *Device() const { return device_.c_str(); }

private:
    int master_;
    std::string device_;
};

// One simulated logger opened into slot 0 for each test.
class OpenLogger : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running on a closed slot.
    void SetUp() override { ASSERT_EQ(OpenComport(0, logger.DevicePath().c_str()), KORVEX_OK); }
    // The result is not checked because some tests close slot 0 themselves, and this call then
    // finds it closed.
    void TearDown() override { CloseComport(0); }
    std::int32_t Send(const Request &request) { return Exchange(0, request, reply); }

    // As a member, the logger outlives TearDown, so its terminal still exists while the slot is
    // closed.
    LoggerSim logger;
    Reply reply = kUntouched;
};

TEST_F(OpenLogger, FramesGoOverTheWireByteForByte) {
    struct Case { Request request; Frame onWire; };
    // The command goes out with its top bit set, 6 as 0x86 and 2 as 0x82. In the last case 0x102
    // is cut to 2, 0x301 to 1 and -254 to 2, which gives the same frame as the case before it.
    const Case cases[] = {
        {kPreparatory, {0x86, 0x03, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x79}},
        {{2, 2, 0, 5, 7, 0, 0}, {0x82, 0x02, 0x00, 0x05, 0x07, 0x00, 0x00, 0x78}},
        {{2, 2, 0, 1, 2, 0, 0}, {0x82, 0x02, 0x00, 0x01, 0x02, 0x00, 0x00, 0x43}},
        // Only the low 8 bits of every number count.
        {{0x102, 0x202, 0x100, 0x301, -254, 0, 0}, {0x82, 0x02, 0x00, 0x01, 0x02, 0x00, 0x00, 0x43}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Send(c.request), KORVEX_OK);
        EXPECT_EQ(logger.ReceivedFrames().back(), c.onWire);
    }
    EXPECT_EQ(WakeUp(0), KORVEX_OK);
    // WakeUp may return before the simulator has recorded its frame, so the test waits for the
    // count before it looks at the last one.
    ASSERT_TRUE(logger.WaitForFrames(std::size(cases) + 1, std::chrono::seconds(2)));
    EXPECT_EQ(logger.ReceivedFrames().back(), Frame{});
}

TEST_F(OpenLogger, ValueReplyCarriesTheRequestedChannels) {
    ASSERT_EQ(Send({2, 2, 0, 5, 7, 0, 0}), KORVEX_OK);
    const auto readings = korvex::sim::PlausibleReadings();
    EXPECT_EQ(reply[0], 0x82);
    // Each value takes two bytes, low byte first. The shift binds tighter than the OR, so 0x2A and
    // 0x27 would give 0x272A = 10026. The channels 0, 5 and 7 of the request index the simulator's
    // readings.
    EXPECT_EQ(reply[1] | reply[2] << 8, readings[0]);
    EXPECT_EQ(reply[3] | reply[4] << 8, readings[5]);
    EXPECT_EQ(reply[5] | reply[6] << 8, readings[7]);
}

TEST_F(OpenLogger, ReplyOutcomesMapToResultCodes) {
    struct Case { const char *what; Behaviour behaviour; std::int32_t result; };
    // At 9600 baud with ten bits per byte, 960 bytes go over the line in a second, so an
    // eight-byte reply takes about 8 ms and fits the deadline. At 10 bytes per second it needs
    // about 800 ms and is cut off. Three bytes of noise shift the frame that is read, so its
    // checksum fails.
    const Case cases[] = {
        {"class 001", {Fault::StatusClass001}, KORVEX_STATUS_CLASS_001},
        {"paced at 9600 baud", {Fault::None, 960}, KORVEX_OK},
        {"7 bytes", {Fault::ShortReply}, KORVEX_SHORT_REPLY},
        {"wrong checksum", {Fault::BadChecksum}, KORVEX_BAD_CHECKSUM},
        {"eight zeros", {Fault::ZeroReply}, KORVEX_ZERO_REPLY},
        {"noise before the reply", {Fault::None, 0, 3}, KORVEX_BAD_CHECKSUM},
        // A reply trickling in still ends at the total deadline, not per byte.
        {"10 bytes per second", {Fault::None, 10}, KORVEX_SHORT_REPLY},
    };
    // The cases share one open slot, so bytes left over from one, such as the tail behind the
    // noise, have to be purged by the next exchange.
    for (const Case &c : cases) {
        logger.SetBehaviour(c.behaviour);
        // Restores the pattern, or a reply stored by an earlier case would look like one stored by
        // this case.
        reply = kUntouched;
        const std::int32_t result = Send(kPreparatory);
        EXPECT_EQ(result, c.result) << c.what;
        // This status is an answer from the logger and its bytes are stored. The negative codes
        // must leave all seven reply bytes alone.
        if (result == KORVEX_STATUS_CLASS_001) {
            EXPECT_EQ(reply, (Reply{0x25, 3, 0, 0, 0, 0, 0})) << c.what;
        } else if (result < 0) {
            EXPECT_EQ(reply, kUntouched) << c.what;
        }
    }
}

TEST_F(OpenLogger, SilentLoggerTimesOutAfterAboutHalfASecond) {
    logger.SetBehaviour({Fault::Silent});
    const auto start = Clock::now();
    EXPECT_EQ(Send(kPreparatory), KORVEX_NO_REPLY);
    const long elapsed = MillisecondsSince(start);
    // The lower bound proves the full wait, while the upper one leaves room for a slow machine.
    EXPECT_GE(elapsed, 500);
    EXPECT_LT(elapsed, 1000);
    EXPECT_EQ(reply, kUntouched);
}

// The first exchange gets its request out and fails at the read. From then on the line is dead, so
// later calls already fail while clearing old input, before they write. Closing must still
// succeed.
TEST_F(OpenLogger, HungUpLineFailsTheReadThenTheNextClear) {
    logger.SetBehaviour({Fault::HangUp});
    EXPECT_EQ(Send(kPreparatory), KORVEX_READ);
    EXPECT_EQ(Send(kPreparatory), KORVEX_CLEAR_ERROR);
    EXPECT_EQ(WakeUp(0), KORVEX_CLEAR_ERROR);
    EXPECT_EQ(CloseComport(0), KORVEX_OK);
}

TEST_F(OpenLogger, StaleInputIsPurgedBeforeEachExchange) {
    EXPECT_EQ(WakeUp(0), KORVEX_OK);
    // The first eight bytes look like an answer to command 6, so without a purge the exchange
    // below would take them for its reply.
    logger.Inject({0x86, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA1, 0x99});  // a late answer and noise
    // Gives the injected bytes time to reach the input queue; arriving after the purge, they would
    // spoil the exchange.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Send({2, 2, 0, 5, 7, 0, 0}), KORVEX_OK);
    // 0x82 belongs to the request just sent, whereas the late answer would have shown 0x86.
    EXPECT_EQ(reply[0], 0x82);
}

TEST_F(OpenLogger, AFrameIsOnTheWireBeforeTheNextExchangePurges) {
    constexpr std::size_t kPairs = 20;
    for (std::size_t i = 0; i < kPairs; ++i) {
        // The two calls follow each other without a pause. If WakeUp returned while its frame was
        // still queued, the purge at the start of the exchange could discard it. Repeating the
        // pair makes such a loss more likely to show.
        ASSERT_EQ(WakeUp(0), KORVEX_OK);
        ASSERT_EQ(Send(kPreparatory), KORVEX_OK);
    }
    const auto frames = logger.ReceivedFrames();
    ASSERT_EQ(frames.size(), 2 * kPairs) << "a wake-up was discarded before it went out";
    // Wake-ups and requests alternate, so the even positions hold the wake-ups.
    for (std::size_t i = 0; i < frames.size(); i += 2) EXPECT_EQ(frames[i], Frame{});
}

TEST_F(OpenLogger, RefusedRequestsSendNothing) {
    // Commands 2 and 6 are each paired with the sub-command of the other or one that doesn't fit,
    // and the remaining two requests use other commands.
    for (const Request request : {Request{2, 3}, Request{6, 2}, Request{1, 0}, Request{7, 2}})
        EXPECT_EQ(Send(request), KORVEX_REQUEST_REFUSED);
    EXPECT_EQ(reply, kUntouched) << "refused requests store nothing";
    EXPECT_EQ(Send({0, 0x55}), KORVEX_OK) << "command 0 goes out with any sub-command";
    // The single frame is that of command 0, so the four refused requests put nothing on the wire.
    EXPECT_EQ(logger.ReceivedFrames().size(), 1u);
}

TEST_F(OpenLogger, OpeningAnOpenSlotLeavesItUsable) {
    LoggerSim other;
    // Slot numbers count modulo 256. The refused open must leave the slot on its first port, which
    // the exchange below confirms by reaching the first logger.
    EXPECT_EQ(OpenComport(256, other.DevicePath().c_str()), KORVEX_SLOT_STATE) << "256 is slot 0";
    EXPECT_EQ(Send(kPreparatory), KORVEX_OK);
    EXPECT_EQ(logger.ReceivedFrames().size(), 1u);
}

TEST_F(OpenLogger, APortIsHeldByOneSlotOfOneProcess) {
    // The second slot is free, so the refusal comes from the port being held and not from the
    // slot's state.
    EXPECT_EQ(OpenComport(1, logger.DevicePath().c_str()), KORVEX_DEVICE);
    const pid_t child = fork();
    // The child inherits slot 0 as open, so it tries the unused slot 5. It leaves through _exit
    // and so doesn't run the fixture's TearDown.
    if (child == 0) _exit(OpenComport(5, logger.DevicePath().c_str()) == KORVEX_DEVICE ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process got the port";
    EXPECT_EQ(CloseComport(0), KORVEX_OK);
    EXPECT_EQ(OpenComport(1, logger.DevicePath().c_str()), KORVEX_OK) << "closing released it";
    EXPECT_EQ(CloseComport(1), KORVEX_OK);
}

// A forked child shares the parent's open port. Whether it closes the slot
// or exits (the unload then closes every slot), it leaves the parent's hold
// and line settings alone.
TEST_F(OpenLogger, AForkedChildLeavesTheParentsHold) {
    // A copy for the child bodies, which pass the name on to OpenComport.
    const std::string device = logger.DevicePath();
    // The bodies capture nothing, so they convert to plain function pointers and fit in a table.
    struct Case { const char *what; int (*child)(); };
    const Case cases[] = {
        {"child exits", [] { std::exit(0); return 0; }},
        {"child closes the slot", [] { return CloseComport(0) == KORVEX_OK ? 0 : 1; }},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ExitStatusOfChild(c.child), 0) << c.what;
        // A second child tries the port after the first has ended, which shows whether the first
        // one's exit or close dropped the parent's hold.
        EXPECT_EQ(ExitStatusOfChild([&] { return OpenComport(5, device.c_str()) == KORVEX_DEVICE ? 0 : 1; }), 0)
            << c.what << ": another process got the port";
        EXPECT_EQ(Send(kPreparatory), KORVEX_OK) << c.what << ": the parent's line still works as set up";
    }
}

TEST(Slots, OpenAndCloseSequences) {
    LoggerSim logger;
    const char *device = logger.DevicePath().c_str();
    const auto start = Clock::now();
    // 512 is 2 * 256, so it selects slot 0.
    EXPECT_EQ(OpenComport(256 + 256, device), KORVEX_OK);
    EXPECT_GE(MillisecondsSince(start), 500) << "the line settles for 500 ms";
    EXPECT_EQ(CloseComport(0), KORVEX_OK) << "512 is slot 0";
    // The slot is already closed, so a second close reports its state.
    EXPECT_EQ(CloseComport(0), KORVEX_SLOT_STATE);
    EXPECT_EQ(OpenComport(-1, device), KORVEX_OK) << "-1 is slot 255";
    EXPECT_EQ(CloseComport(255), KORVEX_OK);
    EXPECT_EQ(CloseComport(7), KORVEX_SLOT_STATE);
    Reply reply = kUntouched;
    EXPECT_EQ(Exchange(7, kPreparatory, reply), KORVEX_SLOT_STATE);
    // Slot 7 is closed in both exchanges; the differing results show that an unsuitable request is
    // refused first.
    EXPECT_EQ(Exchange(7, {2, 3}, reply), KORVEX_REQUEST_REFUSED) << "the filter runs before the slot check";
    EXPECT_EQ(WakeUp(7), KORVEX_SLOT_STATE);
    EXPECT_EQ(GetDLLVersion(), 1);
}

TEST(Slots, NamesThatAreNoSerialPortGiveMinus2AndAreNeverOpened) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/korvex-not-ports-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/file", fifo = std::string(folder) + "/fifo";
    std::ofstream(file).put('x');
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The watch starts after the file and the FIFO are made, so their creation leaves no events.
    // It is non-blocking, so that reading it without events returns -1 and doesn't hang.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, folder, IN_OPEN | IN_ACCESS | IN_MODIFY | IN_CLOSE), 0);
    // The folder, the file and the FIFO are covered by the watch. The other names lie outside it,
    // so for them only the result is checked.
    for (const char *name : {static_cast<const char *>(nullptr), "", "no-such-device-here", "/dev/null",
                             static_cast<const char *>(folder), file.c_str(), fifo.c_str()})
        EXPECT_EQ(OpenComport(3, name), KORVEX_DEVICE) << (name ? name : "(null)");
    // The failed opens must leave slot 3 closed.
    EXPECT_EQ(CloseComport(3), KORVEX_SLOT_STATE);
    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "the folder, the file or the FIFO was opened";
    close(watch);
    // rmdir removes only an empty folder, so its two entries go first.
    unlink(file.c_str());
    unlink(fifo.c_str());
    rmdir(folder);
}

// The line is raw only while the library holds it.
TEST(Slots, CloseRestoresTheTerminalSettingsFoundAtOpen) {
    OwnPty pty;
    // A second descriptor on the same terminal sees the settings the library makes, and staying
    // open throughout it can still read them after the library has closed its own.
    const int watcher = open(pty.Device(), O_RDWR | O_NOCTTY);
    ASSERT_GE(watcher, 0);
    termios before{}, during{}, after{};
    ASSERT_EQ(tcgetattr(watcher, &before), 0);
    // Starting from cooked settings matters: had the line been raw already, an unchanged line
    // would pass as a restored one.
    ASSERT_NE(before.c_lflag & ICANON, 0u) << "a fresh pty starts cooked";
    ASSERT_EQ(OpenComport(2, pty.Device()), KORVEX_OK);
    tcgetattr(watcher, &during);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(during.c_cc[VMIN], korvex::kFrameSize) << "one wake-up for a whole frame";
    // With VTIME 0 the terminal runs no timer of its own between bytes.
    EXPECT_EQ(during.c_cc[VTIME], 0);
    ASSERT_EQ(CloseComport(2), KORVEX_OK);
    tcgetattr(watcher, &after);
    // The fields are compared one by one, since a comparison of the whole struct would take in any
    // padding.
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(0, std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc));
    close(watcher);
}

// A line that takes nothing more (its peer reads nothing and the queue is
// full) ends the write at its 100 ms time-out with -13, and does not hang.
TEST(Slots, AWriteThatCannotGoOutEndsAtTheWriteTimeout) {
    OwnPty pty;
    // Non-blocking, so that a write to a full queue fails and ends the inner loop.
    const int filler = open(pty.Device(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    termios raw{};
    tcgetattr(filler, &raw);
    // Raw mode turns off output processing, so the zero bytes are queued unchanged.
    cfmakeraw(&raw);
    tcsetattr(filler, TCSANOW, &raw);
    // The pty moves queued bytes on to its master in the background, which
    // makes room again: fill until a pause makes no more room.
    const std::vector<char> block(4096, 0);
    // Repeats until a whole pass after a pause writes nothing.
    for (bool wrote = true; wrote;) {
        wrote = false;
        // Large blocks fill the queue quickly, and single bytes then use up a gap too small for a
        // block.
        for (std::size_t size : {block.size(), std::size_t{1}})
            while (write(filler, block.data(), size) > 0) wrote = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The bytes already queued have to stay, which is why the master side in pty remains open and
    // unread.
    close(filler);
    ASSERT_EQ(OpenComport(4, pty.Device()), KORVEX_OK);
    const auto start = Clock::now();
    EXPECT_EQ(WakeUp(4), KORVEX_SHORT_WRITE);
    const long elapsed = MillisecondsSince(start);
    // The lower bound shows that the write really waited for its time-out and did not fail at
    // once.
    EXPECT_GE(elapsed, 100);
    EXPECT_LT(elapsed, 1000);
    // The close must succeed even though output is still stuck in the queue.
    EXPECT_EQ(CloseComport(4), KORVEX_OK);
}

TEST(Slots, TwoSlotsWorkFromTwoThreadsAtOnce) {
    LoggerSim first, second;
    ASSERT_EQ(OpenComport(0, first.DevicePath().c_str()), KORVEX_OK);
    ASSERT_EQ(OpenComport(1, second.DevicePath().c_str()), KORVEX_OK);
    constexpr int kRounds = 200;
    // Each thread counts failures in an int of its own, so the counters need no lock and are read
    // only after both joins.
    auto readValues = [](std::int32_t slot, int *failures) {
        // The slots ask for different first channels, 0 and 5, whose low bytes are 0x2A and 0xAB.
        // A reply that ended up with the wrong thread would be counted as a failure.
        const Request request{2, 2, slot == 0 ? 0 : 5, 7, 9, 0, 0};
        for (int i = 0; i < kRounds; ++i) {
            Reply reply{};
            if (Exchange(slot, request, reply) != KORVEX_OK || reply[1] != (slot == 0 ? 0x2A : 0xAB)) ++*failures;
        }
    };
    int failures[2] = {0, 0};
    std::thread one(readValues, 0, &failures[0]), two(readValues, 1, &failures[1]);
    one.join();
    two.join();
    EXPECT_EQ(failures[0] + failures[1], 0);
    // An exact count on each side shows that no request was lost, repeated or sent to the other
    // logger.
    EXPECT_EQ(first.ReceivedFrames().size(), std::size_t{kRounds});
    EXPECT_EQ(second.ReceivedFrames().size(), std::size_t{kRounds});
    CloseComport(0);
    CloseComport(1);
}

// The lines of a command's output that match `format` (one %399s field).
std::set<std::string> OutputFields(const char *command, const char *format) {
    // A set ignores the order of the output and merges duplicates. When the command can't be
    // started the set stays empty, which fails the comparisons below.
    std::set<std::string> fields;
    FILE *output = popen(command, "r");
    if (output == nullptr) return fields;
    // The field holds the 399 characters the formats allow plus the closing zero.
    char line[512], field[400];
    while (std::fgets(line, sizeof line, output))
        if (std::sscanf(line, format, field) == 1) fields.insert(field);
    pclose(output);
    return fields;
}

TEST(Library, ExportsExactlyTheFiveFunctions) {
    // An nm line holds an address, a type letter and a name; the format skips the first two and
    // keeps the name.
    EXPECT_EQ(OutputFields("nm -D --defined-only " KORVEX_LIBRARY_PATH, "%*s %*c %399s"),
              (std::set<std::string>{"CloseComport", "GetDLLVersion", "OpenComport", "TxRx", "WakeUp"}));
}

// A C host loads nothing but the C library (and the loader) with it: no C++
// runtime. A sanitizer build adds the sanitizers' own runtimes.
TEST(Library, NeedsOnlyTheCLibrary) {
    // Only lines marked NEEDED match the format, which takes the text between the square brackets.
    std::set<std::string> needed =
        OutputFields("readelf -d " KORVEX_LIBRARY_PATH, "%*s (NEEDED) Shared library: [%399[^]]");
    // Erasing a name that isn't in the set does nothing, so the same check serves builds with and
    // without sanitizers.
    for (const char *sanitizerRuntime : {"libasan.so.8", "libubsan.so.1"}) needed.erase(sanitizerRuntime);
    needed.erase("ld-linux-x86-64.so.2");
    EXPECT_EQ(needed, std::set<std::string>{"libc.so.6"});
}

}  // namespace
