// The result sentences that come with the public header.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "korvex_1_results.h"
#include "protocol/line.h"

// C linkage keeps the name unmangled, as the function is defined in a C source; without it the
// linker would not find it.
extern "C" const char *NoReplyTextFromC(void);

namespace {

constexpr KorvexFunction kFunctions[] = {KORVEX_FUNCTION_OPEN_COMPORT, KORVEX_FUNCTION_CLOSE_COMPORT,
                                         KORVEX_FUNCTION_WAKE_UP, KORVEX_FUNCTION_TXRX};

TEST(ResultTexts, EveryCodeHasASentenceForEveryCall) {
    const std::set<std::int32_t> codes{KORVEX_REQUEST_REFUSED, KORVEX_STATUS_CLASS_001, KORVEX_OK,
                                       KORVEX_SLOT_STATE, KORVEX_DEVICE, KORVEX_LINE_SETTINGS,
                                       KORVEX_QUEUE_SIZES, KORVEX_TIMEOUTS, KORVEX_CLEAR_ERROR,
                                       KORVEX_PURGE, KORVEX_WRITE, KORVEX_SHORT_WRITE,
                                       KORVEX_READ, KORVEX_NO_REPLY, KORVEX_SHORT_REPLY,
                                       KORVEX_BAD_CHECKSUM, KORVEX_ZERO_REPLY};
    // No listed code is 99, so this is the fallback text. Kept as a std::string, it makes the
    // comparison below one of characters, not of addresses.
    const std::string unknown = KorvexResultText(KORVEX_FUNCTION_TXRX, 99);
    // Both directions are checked: a listed code that falls back to the unknown text fails, and so
    // does an unlisted number with a sentence of its own.
    for (std::int32_t result = -30; result <= 5; ++result)
        for (const KorvexFunction function : kFunctions)
            EXPECT_EQ(KorvexResultText(function, result) != unknown, codes.count(result) == 1)
                << function << " " << result;
}

TEST(ResultTexts, SlotAndDeviceCodesSayWhatTheyMeanForTheCall) {
    // Compares characters, as two equal sentences at different addresses would still mean the
    // same.
    EXPECT_STRNE(KorvexResultText(KORVEX_FUNCTION_OPEN_COMPORT, KORVEX_SLOT_STATE),
                 KorvexResultText(KORVEX_FUNCTION_TXRX, KORVEX_SLOT_STATE));
    EXPECT_STRNE(KorvexResultText(KORVEX_FUNCTION_CLOSE_COMPORT, KORVEX_DEVICE),
                 KorvexResultText(KORVEX_FUNCTION_OPEN_COMPORT, KORVEX_DEVICE));
}

TEST(ResultTexts, TheNoReplySentenceStatesTheReplyTimeout) {
    // Built from the protocol's own constant, so a changed timeout fails here until the sentence
    // follows it.
    const std::string expected = "no reply within " + std::to_string(korvex::kReplyTimeoutMs) + " ms";
    EXPECT_EQ(KorvexResultText(KORVEX_FUNCTION_TXRX, KORVEX_NO_REPLY), expected);
    EXPECT_EQ(NoReplyTextFromC(), expected);
}

}  // namespace
