// The contrast measure and the choice of readable text colours.
#include <QColor>
#include <gtest/gtest.h>

#include "gui/readable_text.h"

namespace {

using korvex::gui::ContrastRatio;
using korvex::gui::kTextContrastGoal;
using korvex::gui::ReadableOn;

// Two colours and their expected contrast ratio, given to two decimals.
struct ContrastCase {
    QRgb first, second;
    double ratio;
};

// Black on white gives the largest ratio, (1 + 0.05) / (0 + 0.05) = 21, and equal colours give the
// smallest, 1.
TEST(ContrastRatioTest, FollowsTheWcagFormulaInEitherOrder) {
    for (const ContrastCase &c : {ContrastCase{0x000000, 0xFFFFFF, 21.0}, ContrastCase{0x777777, 0x777777, 1.0},
                                  ContrastCase{0x767676, 0xFFFFFF, 4.54}, ContrastCase{0xBEBEBE, 0xEFEFEF, 1.62},
                                  ContrastCase{0xFF0000, 0xFFFFFF, 4.00}}) {
        // The tolerance of 0.005 matches expected values rounded to two decimals.
        EXPECT_NEAR(ContrastRatio(QColor(c.first), QColor(c.second)), c.ratio, 0.005) << std::hex << c.first;
        EXPECT_NEAR(ContrastRatio(QColor(c.second), QColor(c.first)), c.ratio, 0.005) << std::hex << c.first;
    }
}

TEST(ReadableOnTest, KeepsAReadableColour) {
    for (QRgb text : {0x000000u, 0x505050u, 0x0000FFu})
        EXPECT_EQ(ReadableOn(QColor(0xEFEFEF), QColor(text)), QColor(text)) << std::hex << text;
}

struct FadedCase {
    QRgb background, preferred;
    // Whether the chosen colour must be lighter than the preferred one; false means it must not
    // be.
    bool becomesLighter;
};

// Faint text moves just far enough from its background, on its own side.
TEST(ReadableOnTest, MovesFaintTextJustFarEnoughAwayFromItsBackground) {
    // The last case has to change sides: on 0x303030 even pure black reaches a ratio of only about
    // 1.6, so the dark text must become lighter than its background.
    for (const FadedCase &c : {FadedCase{0xEFEFEF, 0xBEBEBE, false}, FadedCase{0x2A2A2A, 0x808080, true},
                               FadedCase{0xFFFFFF, 0xFFCCCC, false}, FadedCase{0x303030, 0x101010, true}}) {
        const QColor background(c.background), preferred(c.preferred);
        const QColor chosen = ReadableOn(background, preferred);
        EXPECT_GE(ContrastRatio(chosen, background), kTextContrastGoal) << std::hex << c.preferred;
        // The upper bound catches a jump straight to black or white where a small shift would do.
        EXPECT_LT(ContrastRatio(chosen, background), kTextContrastGoal + 0.2) << std::hex << c.preferred;
        EXPECT_EQ(chosen.lightness() > preferred.lightness(), c.becomesLighter) << std::hex << c.preferred;
    }
}

// Black reaches about 4.7 to 1 on 0x777777 and white about 4.5, so black wins by a narrow margin.
TEST(ReadableOnTest, TakesTheBetterOfBlackAndWhiteOnAMidGrey) {
    // Neither reaches the goal on this grey; black stands out a little more.
    EXPECT_EQ(ReadableOn(QColor(0x777777), QColor(0x888888)), QColor(Qt::black));
}

}  // namespace
