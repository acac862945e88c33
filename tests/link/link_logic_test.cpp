// The link logic against a scripted backend: the failures that only a
// misbehaving platform can produce, and what each leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvex_1.h"
#include "link/slot_table.h"

namespace korvex {
namespace {

// What the scripted platform does next, and what it was asked to do.
struct Script {
    bool openFails = false, configureFails = false, queuesFail = false, timeoutsFail = false;
    bool clearFails = false, purgeFails = false, closeFails = false, settleFails = false;
    // Both results are returned whatever length the caller asked for. Values from 0 to 7 therefore
    // stand for a transfer cut short.
    std::ptrdiff_t written = kFrameSize;  // -1: the write fails
    std::ptrdiff_t readResult = kFrameSize;
    Frame reply{};
    // Holds the steps in the order they were made. Settling is not listed here and shows only in
    // `slept`, so a successful open ends with "timeouts".
    std::vector<std::string> calls;
    std::uint32_t slept = 0;
    std::vector<LineSettings> settings;
    std::vector<LineTimeouts> timeouts;
};
// Must differ from kClosedPort, or an open slot would look the same as a free one.
constexpr PortHandle kFakePort = 42;

// The cast is valid only because ScriptedBackend stores the address of a Script as the context.
Script &Of(void *context) { return *static_cast<Script *>(context); }

// The lambdas capture nothing and reach their script through the context pointer, so the script
// must outlive the backend. Each recorded step is noted before its result is decided, which means
// a failing step still counts in `calls`.
SerialBackend ScriptedBackend(Script &script) {
    return {
        .context = &script,
        .open = [](void *s, const char *) { Of(s).calls.push_back("open"); return Of(s).openFails ? kClosedPort : kFakePort; },
        .configure = [](void *s, PortHandle, const LineSettings &settings) {
            Of(s).calls.push_back("configure");
            Of(s).settings.push_back(settings);
            return !Of(s).configureFails;
        },
        .setQueues = [](void *s, PortHandle, std::uint32_t, std::uint32_t) { Of(s).calls.push_back("queues"); return !Of(s).queuesFail; },
        .setTimeouts = [](void *s, PortHandle, const LineTimeouts &timeouts) {
            Of(s).calls.push_back("timeouts");
            Of(s).timeouts.push_back(timeouts);
            return !Of(s).timeoutsFail;
        },
        .clearError = [](void *s, PortHandle) { Of(s).calls.push_back("clear"); return !Of(s).clearFails; },
        .purge = [](void *s, PortHandle) { Of(s).calls.push_back("purge"); return !Of(s).purgeFails; },
        .write = [](void *s, PortHandle, const std::uint8_t *, std::size_t) { Of(s).calls.push_back("write"); return Of(s).written; },
        .read = [](void *s, PortHandle, std::uint8_t *bytes, std::size_t) {
            Of(s).calls.push_back("read");
            // The whole reply is copied even when readResult reports less, so the buffer must have
            // room for a full frame. In the short reply case the eighth byte is thus present and
            // correct, and only the count can make the exchange fail.
            std::copy(Of(s).reply.begin(), Of(s).reply.end(), bytes);
            return Of(s).readResult;
        },
        .close = [](void *s, PortHandle) { Of(s).calls.push_back("close"); return !Of(s).closeFails; },
        .settle = [](void *s, PortHandle, std::uint32_t ms) { Of(s).slept += ms; return !Of(s).settleFails; },
    };
}

// The last byte is a placeholder until SealFrame sets it. The values 1 to 6 all differ, so an
// output stored in the wrong place shows up.
Frame ValidReply(std::uint8_t status) {
    Frame reply{status, 1, 2, 3, 4, 5, 6, 0};
    SealFrame(reply);
    return reply;
}

// Each test has a table of its own, on storage of its own.
class LinkLogic : public ::testing::Test {
protected:
    void SetUp() override { script.reply = networkScript.reply = ValidReply(0x86); }

    // Forgets the calls of the open, so that a test sees just those of the exchange that follows.
    // The ASSERT leaves this helper only; the calling test runs on after a failure.
    void OpenSlot(std::uint8_t slot) {
        ASSERT_EQ(slots.OpenPort(slot, "COM1"), KORVEX_OK);
        script.calls.clear();
    }
    std::int32_t Request(std::uint8_t slot, std::uint8_t command, std::uint8_t sub) {
        return slots.SendRequest(slot, {command, sub, {0, 255, 255, 0, 0}}, Outputs());
    }
    ReplyOutputs Outputs() { return {&out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &out[6]}; }

    Script script, networkScript;
    // Members are built in the order of their declaration: the scripts come before the backends
    // that point to them, and the backends and tables before the SlotTable that is given them.
    const SerialBackend backend = ScriptedBackend(script);
    const SerialBackend network = ScriptedBackend(networkScript);
    // The tests own both tables and inspect them directly to see what SlotTable left behind.
    PortHandleTable handles = AllSlotsClosed();
    PortFrameTable frames{};
    SlotTable slots{backend, network, handles, frames};
    // 0xEE occurs in none of the scripted replies, so an output that still holds it was not
    // written.
    std::array<std::uint8_t, 7> out{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
};

TEST_F(LinkLogic, OpenSetsUpTheLineThenSettles) {
    EXPECT_EQ(slots.OpenPort(3, "COM1"), KORVEX_OK);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"open", "configure", "queues", "timeouts"}));
    EXPECT_EQ(script.slept, 500u);
    EXPECT_EQ(handles[3], kFakePort);
    ASSERT_EQ(script.settings.size(), 1u);
    EXPECT_EQ(script.settings[0].baudRate, 9600u);
    ASSERT_EQ(script.timeouts.size(), 1u);
    EXPECT_EQ(script.timeouts[0].ReadTotalMs(kFrameSize), 508u);
}

TEST_F(LinkLogic, FailedSetUpClosesThePortAndFreesTheSlot) {
    // The pointer to member lets each row name the flag to raise. The count includes the open and
    // the failing step: when configure fails, "open" and "configure" make 2, and the close brings
    // the list to 3.
    struct Case { bool Script::*fails; std::int32_t result; std::size_t callsBeforeClose; };
    for (const Case c : {Case{&Script::configureFails, KORVEX_LINE_SETTINGS, 2},
                         Case{&Script::queuesFail, KORVEX_QUEUE_SIZES, 3},
                         Case{&Script::timeoutsFail, KORVEX_TIMEOUTS, 4}}) {
        // Assigns in place, so the backend's context pointer stays valid while the calls and the
        // flag of the previous case are cleared.
        script = Script{};
        script.*c.fails = true;
        EXPECT_EQ(slots.OpenPort(0, "COM1"), c.result);
        ASSERT_EQ(script.calls.size(), c.callsBeforeClose + 1);
        EXPECT_EQ(script.calls.back(), "close");
        EXPECT_EQ(handles[0], kClosedPort);
        // The settle wait comes after the last set-up step, so a failed set-up costs no delay.
        EXPECT_EQ(script.slept, 0u);
    }
}

// A server that hangs up while the line settles (busy with another client).
TEST_F(LinkLogic, PortLostWhileSettlingIsClosedAndGivesMinus2) {
    // By this point every set-up step has succeeded and the port is open, so it has to be closed
    // again, unlike after a failed open.
    script.settleFails = true;
    EXPECT_EQ(slots.OpenPort(0, "COM1"), KORVEX_DEVICE);
    EXPECT_EQ(script.calls.back(), "close");
    EXPECT_EQ(handles[0], kClosedPort);
}

TEST_F(LinkLogic, EachSlotUsesTheBackendItsNameChose) {
    // The scheme is in capitals here and still selects the network backend.
    ASSERT_EQ(slots.OpenPort(1, "RFC2217://box:4001"), KORVEX_OK);
    ASSERT_EQ(slots.OpenPort(2, "COM1"), KORVEX_OK);
    ASSERT_EQ(slots.OpenPort(3, "tcp://malformed"), KORVEX_OK) << "a network scheme is the network's to judge";
    // Two network opens of four calls each make 8; the single COM1 open makes the 4 on the other
    // script.
    EXPECT_EQ(networkScript.calls.size(), 8u);
    EXPECT_EQ(script.calls.size(), 4u);
    script.calls.clear();
    networkScript.calls.clear();
    EXPECT_EQ(Request(1, 6, 3), KORVEX_OK);
    EXPECT_EQ(networkScript.calls, (std::vector<std::string>{"clear", "purge", "write", "read"}));
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(slots.ClosePort(2), KORVEX_OK);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"close"}));
}

TEST_F(LinkLogic, FailedOpenLeavesTheSlotClosed) {
    script.openFails = true;
    EXPECT_EQ(slots.OpenPort(0, "COM1"), KORVEX_DEVICE);
    EXPECT_EQ(handles[0], kClosedPort);
}

TEST_F(LinkLogic, FailedPlatformCloseStillFreesTheSlot) {
    OpenSlot(0);
    script.closeFails = true;
    // The platform's failure is reported, yet the slot is released all the same. The second close
    // then finds no open port and gives the slot state code instead.
    EXPECT_EQ(slots.ClosePort(0), KORVEX_DEVICE);
    EXPECT_EQ(handles[0], kClosedPort);
    EXPECT_EQ(slots.ClosePort(0), KORVEX_SLOT_STATE);
}

TEST_F(LinkLogic, ExchangeFailuresStopAtTheirStepAndStoreNothing) {
    // `calls` is the position of the failing step in the sequence clear, purge, write, read. A
    // purge failure gives 2, and everything that can only be judged from the reply gives 4.
    struct Case { const char *what; void (*arrange)(Script &); std::int32_t result; std::size_t calls; };
    const Case cases[] = {
        {"clear", [](Script &script) { script.clearFails = true; }, KORVEX_CLEAR_ERROR, 1},
        {"purge", [](Script &script) { script.purgeFails = true; }, KORVEX_PURGE, 2},
        {"write", [](Script &script) { script.written = -1; }, KORVEX_WRITE, 3},
        {"short write", [](Script &script) { script.written = 7; }, KORVEX_SHORT_WRITE, 3},
        {"read", [](Script &script) { script.readResult = -1; }, KORVEX_READ, 4},
        {"silence", [](Script &script) { script.readResult = 0; }, KORVEX_NO_REPLY, 4},
        {"short reply", [](Script &script) { script.readResult = 7; }, KORVEX_SHORT_REPLY, 4},
        {"checksum", [](Script &script) { script.reply[7] ^= 1; }, KORVEX_BAD_CHECKSUM, 4},
        {"zeros", [](Script &script) { script.reply.fill(0); }, KORVEX_ZERO_REPLY, 4},
    };
    OpenSlot(1);
    for (const Case &c : cases) {
        // Undoes whatever the previous case arranged. The slot is opened once, before the loop,
        // and must survive all the failures.
        script.calls.clear();
        script.written = kFrameSize;
        script.readResult = kFrameSize;
        script.reply = ValidReply(0x86);
        script.clearFails = script.purgeFails = false;
        c.arrange(script);
        EXPECT_EQ(Request(1, 6, 3), c.result) << c.what;
        EXPECT_EQ(script.calls.size(), c.calls) << c.what;
        // `out` is not refilled between cases, so a single stray store would fail this case and
        // the ones after it.
        EXPECT_EQ(out, (std::array<std::uint8_t, 7>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE})) << c.what;
        EXPECT_EQ(handles[1], kFakePort) << c.what << ": the slot stays open";
    }
}

TEST_F(LinkLogic, WakeUpSendsZerosAndReadsNothing) {
    OpenSlot(0);
    // The filler makes sure that the zeros found afterwards were put there by WakePort and were
    // not left from the start.
    frames[0].fill(0x55);
    EXPECT_EQ(slots.WakePort(0), KORVEX_OK);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"clear", "purge", "write"}));
    EXPECT_EQ(frames[0], Frame{});
    script.written = 3;
    EXPECT_EQ(slots.WakePort(0), KORVEX_SHORT_WRITE);
}

TEST_F(LinkLogic, RefusedRequestNeverTouchesThePortEvenOnAClosedSlot) {
    // Slot 9 is closed, yet the refusal wins, so the request is checked before the slot. The last
    // line sends an acceptable request to the same slot and gets the slot state code.
    EXPECT_EQ(Request(9, 2, 3), KORVEX_REQUEST_REFUSED);
    OpenSlot(0);
    EXPECT_EQ(Request(0, 5, 0), KORVEX_REQUEST_REFUSED);
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(Request(9, 6, 3), KORVEX_SLOT_STATE);
}

TEST_F(LinkLogic, NullOutputsAreSkipped) {
    OpenSlot(0);
    script.reply = ValidReply(0x25);
    std::uint8_t status = 0, last = 0;
    const ReplyOutputs someOutputs{&status, nullptr, nullptr, nullptr, nullptr, nullptr, &last};
    // The status 0x25 yields a status class code instead of KORVEX_OK, and the outputs are filled
    // in nevertheless.
    EXPECT_EQ(slots.SendRequest(0, {7, 1, {}}, someOutputs), KORVEX_STATUS_CLASS_001);
    EXPECT_EQ(status, 0x25);
    EXPECT_EQ(last, 6);
}

TEST_F(LinkLogic, UnloadClosesEveryOpenSlot) {
    // 0 and 255 are the two ends of the slot range, where a loop that is off by one would miss a
    // port. OpenSlot clears the calls each time, so the closes counted below all come from
    // CloseAllPorts.
    for (std::uint8_t slot : {0, 17, 255}) OpenSlot(slot);
    slots.CloseAllPorts();
    EXPECT_EQ(std::count(script.calls.begin(), script.calls.end(), "close"), 3);
    for (PortHandle handle : handles) EXPECT_EQ(handle, kClosedPort);
}

}  // namespace
}  // namespace korvex
