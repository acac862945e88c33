/*
 * Checks the conversion between a logger's two-byte readings and physical values, in both
 * directions, and the text made from a value. Decoding is pinned to worked numbers first; the
 * round trip then uses it to judge the encoder over the whole table of channel types. Limits,
 * rounding and the order of the names follow.
 */
#include <gtest/gtest.h>

#include "protocol/channel_types.h"

namespace korvex {
namespace {

// Going through the unsigned type keeps the sign out of the shift in High: -1 becomes 0xFFFF and
// then 0xFF.
std::uint8_t Low(std::int16_t raw) { return static_cast<std::uint8_t>(static_cast<std::uint16_t>(raw) & 0xFF); }
std::uint8_t High(std::int16_t raw) { return static_cast<std::uint8_t>(static_cast<std::uint16_t>(raw) >> 8); }

// acc13 readings are 14-bit two's complement: 0x2000 is -8192, times 0.004 gives -32.768, and
// 0x1FFF is 8191, giving 32.764. In 0xC000 only bits 14 and 15 are set, so the value is 0. Types
// outside the list, such as 11 and -1, yield the raw number.
TEST(ChannelTypes, DecodeByEncoding) {
    struct Case { std::int32_t type; std::uint8_t low, high; long double value; };
    const Case cases[] = {
        {0, 0xFF, 0xFF, -0.1L},            // signed 16-bit
        {0, 0x00, 0x80, -3276.8L},
        {2, 0x00, 0x20, -32.768L},         // acc13: sign in bit 13
        {2, 0x00, 0xC0, 0},                // bits 14-15 are not part of it
        {4, 0xFF, 0x1F, 32.764L},
        {7, 0xE8, 0x03, 1000 * 0.0341963849535906204L - 10},  // the offset follows the factor
        {11, 0x2C, 0x01, 300},             // beyond the list: the raw number
        {-1, 0x00, 0x80, -32768},
    };
    for (const Case &c : cases) {
        const ChannelValue value = ConvertValue(c.type, c.low, c.high);
        EXPECT_NEAR(static_cast<double>(value.value), static_cast<double>(c.value), 1e-9) << c.type;
        EXPECT_EQ(value.raw, RawReading(c.low, c.high)) << c.type;
        EXPECT_EQ(ConvertReading(c.type, value.raw).value, value.value) << c.type;  // the same from the joined reading
    }
    EXPECT_EQ(ConvertValue(-1, 0, 0).unit, "");
    EXPECT_EQ(ConvertValue(5, 0, 0).unit, "%");
}

// What a logger encodes, the host decodes: every type, across its range.
TEST(ChannelTypes, EncodingInvertsDecoding) {
    for (std::int32_t type = 0; type < static_cast<std::int32_t>(kChannelTypes.size()); ++type) {
        const bool acc13 = kChannelTypes[type].encoding == ReadingEncoding::Acc13;
        // Acc13 has 14 bits, so its readings run from -8192 to 8191. Steps of 97 sample the range
        // without trying all 65536 readings.
        const int first = acc13 ? -8192 : -32768, last = acc13 ? 8191 : 32767;
        for (int reading = first; reading <= last; reading += 97) {
            const ChannelValue decoded = ConvertValue(type, Low(static_cast<std::int16_t>(reading)),
                                                      High(static_cast<std::int16_t>(reading)));
            const std::int16_t encoded = EncodeReading(type, decoded.value);
            // Compares values, not bits, because several bit patterns can mean the same acc13
            // value: -8192 goes in as 0xE000, while the encoder writes 0x2000.
            EXPECT_EQ(ConvertValue(type, Low(encoded), High(encoded)).value, decoded.value)
                << "type " << type << " reading " << reading;
        }
    }
}

// The encoder rounds to the nearest reading: (21.49 + 10) / 0.0341963... is about 920.86, hence
// 921. Values beyond the range stop at its ends instead of wrapping round. For acc13, -0.020 is -5
// steps, stored in 14 bits as 0x4000 - 5 = 0x3FFB.
TEST(ChannelTypes, EncodingHoldsValuesToWhatTheReadingCarries) {
    EXPECT_EQ(EncodeReading(0, 1002.6L), 10026);
    EXPECT_EQ(EncodeReading(7, 21.49L), 921);
    EXPECT_EQ(EncodeReading(0, 1e9L), INT16_MAX);
    EXPECT_EQ(EncodeReading(0, -1e9L), INT16_MIN);
    EXPECT_EQ(EncodeReading(2, 1e9L), 0x1FFF);
    EXPECT_EQ(EncodeReading(2, -1e9L), 0x2000);
    EXPECT_EQ(EncodeReading(2, -0.020L), 0x3FFB);
}

// An empty unit must leave no trailing blank, and a value with 0 decimals gets no separator.
TEST(ChannelTypes, ReadingTextRoundsToTheDecimalsWithTheSeparator) {
    struct Case { ChannelValue value; const char *separator; const char *text; };
    const Case cases[] = {
        {{0, 1002.6L, 1, "mbar"}, ".", "1002.6 mbar"},
        {{0, -0.1L, 1, "mbar"}, ",", "-0,1 mbar"},
        {{0, 24.204L, 2, kDegreesCelsius}, ".", "24.20 \u00B0C"},
        {{0, -5, 0, ""}, ",", "-5"},
        {{0, 512, 0, "cnts"}, ".", "512 cnts"},
    };
    for (const Case &c : cases) EXPECT_EQ(ReadingText(c.value, c.separator), c.text);
}

TEST(ChannelTypes, NamesAreInCodeOrder) {
    // constexpr makes the compiler build the list. The index is the type code: 2, decoded as acc13
    // above, is "ACC X".
    constexpr auto names = ChannelTypeNames();
    EXPECT_EQ(names[0], "p");
    EXPECT_EQ(names[2], "ACC X");
    EXPECT_EQ(names[10], "AIN2");
}

}  // namespace
}  // namespace korvex
