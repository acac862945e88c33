/*
 * Checks how the two bytes of a reading become display text. Each case of a parameter table is
 * formatted twice, once per decimal separator, and a further test repeats one case under a German
 * process locale. The last test pins the order of the channel list, because the type codes used in
 * the table are positions in it.
 */
#include "demo/channel_list.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace korvex::demo {
namespace {

// The bytes form a 16-bit number, low byte first, which is then scaled by type. For type 0, 0x2A
// and 0x27 give 0x272A = 10026, shown in tenths as 1002.6; 0xFFFF is read as -1 and gives -0.1.
struct FormatCase {
    std::int32_t type;
    std::uint8_t low;
    std::uint8_t high;
    const char *point;  // expected text with "." as separator
    const char *comma;  // expected text with "," as separator
};

class FormatValueTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatValueTest, ShowsTheReadingInItsUnitWithTheLocalesSeparator) {
    const FormatCase &c = GetParam();
    EXPECT_EQ(FormatValue(c.type, c.low, c.high, "."), c.point);
    EXPECT_EQ(FormatValue(c.type, c.low, c.high, ","), c.comma);
}

// Type 7 has an offset as well as a factor: 0 gives -10.00 and 0x03E8 = 1000 gives 24.20, a step
// of 0.0342 per count. Acceleration steps are 0.004 g: 0x1FFF = 8191 gives 32.764, while 0x2000
// has just the sign bit set, counts as -8192 and gives -32.768. 0xC000 sets only ignored bits and
// so gives zero.
INSTANTIATE_TEST_SUITE_P(
    EveryScaling, FormatValueTest,
    ::testing::Values(FormatCase{0, 0xFF, 0xFF, "-0.1 mbar", "-0,1 mbar"},
                      FormatCase{0, 0x2A, 0x27, "1002.6 mbar", "1002,6 mbar"},
                      FormatCase{1, 0xEA, 0x00, "23.4 \u00B0C", "23,4 \u00B0C"},
                      FormatCase{7, 0x00, 0x00, "-10.00 \u00B0C", "-10,00 \u00B0C"},
                      FormatCase{7, 0xE8, 0x03, "24.20 \u00B0C", "24,20 \u00B0C"},
                      FormatCase{5, 0xAB, 0x11, "45.23 %", "45,23 %"},
                      FormatCase{6, 0xA7, 0x08, "22.15 \u00B0C", "22,15 \u00B0C"},
                      // Acceleration: 13 bits with the sign in bit 13, bits 14-15 ignored.
                      FormatCase{2, 0x00, 0x20, "-32.768 g", "-32,768 g"},
                      FormatCase{3, 0x00, 0xC0, "0.000 g", "0,000 g"},
                      FormatCase{4, 0xFF, 0x1F, "32.764 g", "32,764 g"},
                      FormatCase{8, 0xFB, 0xFF, "-5", "-5"},
                      FormatCase{9, 0x00, 0x02, "512 cnts", "512 cnts"},
                      FormatCase{10, 0xFF, 0x7F, "32767 cnts", "32767 cnts"},
                      // Beyond the list, or no selection: the raw number alone.
                      FormatCase{11, 0x2C, 0x01, "300", "300"},
                      FormatCase{-1, 0x2C, 0x01, "300", "300"},
                      FormatCase{-1, 0x00, 0x80, "-32768", "-32768"}));

TEST(FormatValueLocaleTest, IgnoresTheProcessNumericLocale) {
    // Qt programs run with the user's locale set; the separator must still be
    // the one the caller asks for.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
    // Both texts are made while the German locale is active; the checks can wait until it is
    // reset.
    const std::string point = FormatValue(0, 0x2A, 0x27, ".");
    const std::string comma = FormatValue(0, 0x2A, 0x27, ",");
    // The locale belongs to the whole process, so it must not stay set for the tests that follow.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(point, "1002.6 mbar");
    EXPECT_EQ(comma, "1002,6 mbar");
}

TEST(ChannelListTest, CodesAreListPositions) {
    // An ASSERT, because the lines below index up to position 10 and must not run on a shorter
    // list.
    ASSERT_EQ(kChannelListTexts.size(), 11u);
    EXPECT_EQ(kChannelListTexts[0], "p");
    EXPECT_EQ(kChannelListTexts[5], "RH");
    EXPECT_EQ(kChannelListTexts[7], "T");
    EXPECT_EQ(kChannelListTexts[10], "AIN2");
}

}  // namespace
}  // namespace korvex::demo
