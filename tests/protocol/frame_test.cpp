/*
 * Pins the byte-level rules of the protocol's frames against literal values: the checksum and its
 * table, the packing of a command number into byte 0 of a request, the classing of status bytes,
 * and the command and sub-command pairs that may be sent.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/frame.h"
#include "protocol/requests.h"

namespace korvex {
namespace {

TEST(Checksum, MatchesCrc8MaximCheckValueAndTable) {
    const char *check = "123456789";
    EXPECT_EQ(Crc8(reinterpret_cast<const std::uint8_t *>(check), std::strlen(check)), 0xA1);
    const std::uint8_t firstEntries[] = {0x00, 0x5E, 0xBC, 0xE2, 0x61, 0x3F, 0xDD, 0x83};
    for (std::size_t i = 0; i < std::size(firstEntries); ++i) EXPECT_EQ(kCrc8Table[i], firstEntries[i]) << i;
}

TEST(Checksum, AllZeroFramePassesTheChecksum) {
    // Zero bytes leave a CRC that starts at 0 unchanged, so the zero checksum byte matches.
    EXPECT_TRUE(HasValidChecksum(Frame{}));
}

TEST(Frame, CommandByteKeepsFiveBitsAndSetsBitSeven) {
    struct Case { std::uint8_t command, byte0; };
    // Byte 0 is (command & 0x1F) | 0x80: 0x62 keeps 0x02 and becomes 0x82, while 32 loses its one
    // set bit and becomes 0x80, like command 0.
    for (const Case c : {Case{0, 0x80}, Case{2, 0x82}, Case{6, 0x86}, Case{7, 0x87}, Case{31, 0x9F},
                         Case{32, 0x80}, Case{0x62, 0x82}, Case{0xFF, 0x9F}})
        EXPECT_EQ(RequestCommandByte(c.command), c.byte0) << int(c.command);
}

TEST(Frame, OnlyStatusBits001MakeClass001) {
    // The top three bits decide: 0x20 to 0x3F begin with 001, 0x1F with 000 and 0x40 with 010.
    for (std::uint8_t status : {0x20, 0x25, 0x3F}) EXPECT_TRUE(IsStatusClass001(status)) << int(status);
    for (std::uint8_t status : {0x00, 0x1F, 0x40, 0x82, 0xC0}) EXPECT_FALSE(IsStatusClass001(status)) << int(status);
}

TEST(Frame, RequestBytesAreKnownByTheirMark) {
    for (std::uint8_t byte : {0x80, 0x86, 0x9F}) EXPECT_TRUE(IsRequestCommandByte(byte)) << int(byte);
    // 0xA0 and 0xC6 have bit 7 set too, but a request also needs bits 6 and 5 clear.
    for (std::uint8_t byte : {0x00, 0x25, 0xA0, 0xC6, 0x7F}) EXPECT_FALSE(IsRequestCommandByte(byte)) << int(byte);
    EXPECT_EQ(CommandNumber(RequestCommandByte(6)), 6);
}

TEST(PermittedRequests, LetOnlyFourFormsThrough) {
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int sub = 0; sub < 256; ++sub) EXPECT_TRUE(IsPermitted(0, static_cast<std::uint8_t>(sub)));
    EXPECT_TRUE(IsPermitted(2, 2));
    EXPECT_TRUE(IsPermitted(6, 3));
    EXPECT_TRUE(IsPermitted(7, 1));
    struct Case { std::uint8_t command, subCommand; };
    // IsPermitted takes the bare command number without masking it: 0x82, the encoded form of
    // command 2, is refused, and 32 does not count as 0.
    for (const Case c : {Case{2, 3}, Case{6, 2}, Case{7, 0}, Case{1, 0}, Case{32, 0}, Case{0x82, 2}})
        EXPECT_FALSE(IsPermitted(c.command, c.subCommand)) << int(c.command) << "/" << int(c.subCommand);
}

}  // namespace
}  // namespace korvex
