/*
 * Checks both directions of the eight-byte frames: requests encoded from command, sub-command and
 * payload, and channel readings stored in a reply and taken out again.
 */
#include <gtest/gtest.h>

#include "protocol/requests.h"

namespace korvex {
namespace {

Frame Encoded(const RequestFields &request) {
    Frame frame{};
    EncodeRequest(frame, request);
    return frame;
}

TEST(Requests, EncodeToTheLoggersFrames) {
    struct Case { const char *what; RequestFields request; Frame frame; };
    // Byte 0 is the command with bit 7 set, byte 1 the sub-command, bytes 2 to 6 the payload and
    // byte 7 the checksum. A selection of -1 goes out as 0xFF.
    const Case cases[] = {
        {"preparatory", kPreparatoryRequest, {0x86, 0x03, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x79}},
        {"values 0, 5, 7", ValueRequest({0, 5, 7}), {0x82, 0x02, 0x00, 0x05, 0x07, 0x00, 0x00, 0x78}},
        {"values 0, 1, 2", ValueRequest({0, 1, 2}), {0x82, 0x02, 0x00, 0x01, 0x02, 0x00, 0x00, 0x43}},
        {"no selection sends its low byte", ValueRequest({-1, 0, 0}), Encoded({2, 2, {0xFF, 0, 0, 0, 0}})},
    };
    for (const Case &c : cases) EXPECT_EQ(Encoded(c.request), c.frame) << c.what;
}

TEST(Requests, TheProgramsRequestsArePermitted) {
    for (const RequestFields &request : {kPreparatoryRequest, ValueRequest({0, 5, 7})})
        EXPECT_TRUE(IsPermitted(request.command, request.subCommand));
}

TEST(Replies, ChannelReadingsSitLowByteFirstInPairs) {
    Frame reply{};
    const std::int16_t readings[] = {10026, -1, 0x1234};
    for (std::size_t channel = 0; channel < 3; ++channel) PutChannelReading(reply, channel, readings[channel]);
    // Channel n takes bytes 1 + 2n and 2 + 2n: 10026 is 0x272A, so 0x2A comes before 0x27. Bytes 0
    // and 7 stay as they were.
    EXPECT_EQ(reply, (Frame{0x00, 0x2A, 0x27, 0xFF, 0xFF, 0x34, 0x12, 0x00}));
    for (std::size_t channel = 0; channel < 3; ++channel) {
        // Made unsigned first, so that -1 becomes 0xFFFF and the shift gives 0xFF, not -1.
        const auto bits = static_cast<std::uint16_t>(readings[channel]);
        EXPECT_EQ(ChannelLowByte(reply, channel), bits & 0xFF) << channel;
        EXPECT_EQ(ChannelHighByte(reply, channel), bits >> 8) << channel;
    }
    EXPECT_EQ(ValueReplyReadings(reply), (ValueReadings{10026, -1, 0x1234}));
}

}  // namespace
}  // namespace korvex
