// korvex_engine.dll as the Python package calls it on Windows: loaded beside
// korvex_1.dll, reading simulated loggers on COM ports under wine.
#include <gtest/gtest.h>

#include <string>

#include "korvex_engine.h"
#include "tests/windows/sim_ports.h"

namespace {

struct ReadCase {
    const char *role;
    int32_t result;
};

// Each ReadCase runs the whole open, read and close sequence. The SILENT port must open with 0 as
// well, so its -21 can only come from the read.
class EngineDll : public testing::TestWithParam<ReadCase> {};

TEST_P(EngineDll, ReadsTheLoggerOrTellsWhy) {
    const std::string port = korvex::wine::SimPort(GetParam().role);
    KorvexLogger *logger = nullptr;
    char sentence[KORVEX_ENGINE_TEXT_SIZE];
    // ASSERT rather than EXPECT, as the read and close below need the logger that open stores; a
    // failure prints the text left in sentence.
    ASSERT_EQ(korvex_logger_open(port.c_str(), &logger, sentence), 0) << sentence;
    const int32_t types[] = {0, 5, 7};
    KorvexReading reading{};
    EXPECT_EQ(korvex_logger_read(logger, types, 3, &reading), GetParam().result);
    EXPECT_EQ(reading.result, GetParam().result);
    EXPECT_EQ(std::string(reading.port), port);
    if (GetParam().result == 0) {
        // Raw values are integers that korvex_convert scales by channel type: for type 0, 10026
        // becomes 1002.6, a tenth.
        EXPECT_EQ(reading.raw[0], 10026);
        EXPECT_DOUBLE_EQ(korvex_convert(reading.types[0], reading.raw[0]), 1002.6);
        EXPECT_STREQ(reading.sentence, "");
    } else {
        EXPECT_STRNE(reading.sentence, "");
    }
    EXPECT_EQ(korvex_logger_close(logger), 0);
}

INSTANTIATE_TEST_SUITE_P(SimulatedLoggers, EngineDll,
                         testing::Values(ReadCase{"NORMAL", 0}, ReadCase{"SILENT", -21}),
                         [](const testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.role); });

TEST(EngineDllModel, NamesEveryChannelType) {
    ASSERT_EQ(korvex_channel_count(), 11);
    KorvexChannelInfo info{};
    ASSERT_EQ(korvex_channel_info(7, &info), 0);
    EXPECT_STREQ(info.name, "T");
    EXPECT_STREQ(info.quantity, "temperature");
    // Types count from 0, so with 11 of them the last is 10 and 11 is the first one refused.
    EXPECT_EQ(korvex_channel_info(11, &info), KORVEX_ENGINE_BAD_ARGUMENT);
}

}  // namespace
