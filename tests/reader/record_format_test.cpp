/*
 * Checks how readings become text, CSV and JSON, how timestamps and port names are made fit for
 * those formats, and how library results become sentences. The format tests share one fixed time
 * and two sample readings, one successful and one failed. Timestamps are printed in local time, so
 * the tests that compare them set TZ through TimeZone first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "reader/port_id.h"
#include "reader/reader_platform.h"
#include "reader/record_format.h"
#include "reader/result_text.h"

using namespace korvex::reader;

namespace {

// Local time in a zone of the test's choosing, put back afterwards.
class TimeZone {
public:
    // Kept as a std::string because the setenv in Set may invalidate the pointer that getenv
    // returned.
    explicit TimeZone(const char *zone) : saved_(std::getenv("TZ") ? std::getenv("TZ") : "") { Set(zone); }
    ~TimeZone() {
        if (saved_.empty()) unsetenv("TZ");
        else setenv("TZ", saved_.c_str(), 1);
        tzset();
    }
    // tzset makes the C library take up the new TZ at once; not every conversion to local time
    // rereads the variable.
    void Set(const char *zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    std::string saved_;
};

// 2024-05-01T14:03:59.250+02:00
const ReadingTime kReadTime = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(12) +
                              std::chrono::minutes(3) + std::chrono::seconds(59) + std::chrono::milliseconds(250);

// 10026 (1002.6 mbar), 234 on "T,p" whose name holds a comma, marker -5 without a unit.
Reading Successful(std::string port) {
    // Raw values are whole numbers, scaled by the channel type when printed: 10026 on type 0 is
    // 1002.6, 234 on type 1 is 23.4, and -5 on type 8 stays -5. Result 0 goes with an empty error
    // text.
    return {kReadTime, port, PortIdFromName(port), 0, {}, {{0, 10026}, {1, 234}, {8, -5}}};
}

Reading Failed(std::string port) {
    // A failed reading still lists the channels asked for, without raw values, so the formats can
    // name what is missing.
    return {kReadTime, port, PortIdFromName(port), -21, "no reply within 508 ms", {{0, std::nullopt}, {5, std::nullopt}}};
}

TEST(ReadingTime, MillisecondsSince1970BothWays) {
    constexpr std::int64_t kReadTimeMilliseconds = 1'714'565'039'250;
    EXPECT_EQ(EpochMilliseconds(kReadTime), kReadTimeMilliseconds);
    EXPECT_EQ(FromEpochMilliseconds(kReadTimeMilliseconds), kReadTime);
    EXPECT_EQ(EpochMilliseconds(FromEpochMilliseconds(-1)), -1) << "before 1970";
}

TEST(RecordFormat, EachFormatForSuccessAndFailure) {
    // POSIX zone strings count hours west of Greenwich as positive, so KVX-2 is two hours ahead of
    // UTC and 12:03:59 UTC prints as 14:03:59+02:00.
    const TimeZone zone("KVX-2");
    // Text shows whole seconds; CSV and JSON keep the milliseconds. In CSV a quote inside a field
    // is doubled and a backslash stays, while JSON escapes both. A failure is one line in text,
    // but one row per channel in CSV with value and raw left empty, and null for both in JSON.
    const struct {
        OutputFormat format;
        Reading reading;
        std::string expected;
    } cases[] = {
        {OutputFormat::Text, Successful("/dev/\"odd\\"),
         "2024-05-01T14:03:59+02:00 /dev/\"odd\\: p = 1002,6 mbar; T,p = 23,4 \u00B0C; Marker = -5\n"},
        {OutputFormat::Text, Failed("COM1"), "2024-05-01T14:03:59+02:00 COM1: no reply within 508 ms (-21)\n"},
        {OutputFormat::Csv, Successful("/dev/\"odd\\"),
         "2024-05-01T14:03:59.250+02:00,\"/dev/\"\"odd\\\",p,1002.6,mbar,10026,0,\n"
         "2024-05-01T14:03:59.250+02:00,\"/dev/\"\"odd\\\",\"T,p\",23.4,\u00B0C,234,0,\n"
         "2024-05-01T14:03:59.250+02:00,\"/dev/\"\"odd\\\",Marker,-5,,-5,0,\n"},
        {OutputFormat::Csv, Failed("COM1"),
         "2024-05-01T14:03:59.250+02:00,COM1,p,,mbar,,-21,no reply within 508 ms\n"
         "2024-05-01T14:03:59.250+02:00,COM1,RH,,%,,-21,no reply within 508 ms\n"},
        {OutputFormat::Json, Successful("/dev/\"odd\\"),
         "{\"timestamp\":\"2024-05-01T14:03:59.250+02:00\",\"port\":\"/dev/\\\"odd\\\\\",\"result\":0,\"channels\":["
         "{\"channel\":\"p\",\"value\":1002.6,\"unit\":\"mbar\",\"raw\":10026},"
         "{\"channel\":\"T,p\",\"value\":23.4,\"unit\":\"\u00B0C\",\"raw\":234},"
         "{\"channel\":\"Marker\",\"value\":-5,\"unit\":\"\",\"raw\":-5}]}\n"},
        {OutputFormat::Json, Failed("COM1"),
         "{\"timestamp\":\"2024-05-01T14:03:59.250+02:00\",\"port\":\"COM1\",\"result\":-21,"
         "\"error\":\"no reply within 508 ms\",\"channels\":["
         "{\"channel\":\"p\",\"value\":null,\"unit\":\"mbar\",\"raw\":null},"
         "{\"channel\":\"RH\",\"value\":null,\"unit\":\"%\",\"raw\":null}]}\n"},
    };
    // The comma is passed for all three formats, yet it shows in text alone: CSV and JSON keep the
    // point, which their readers need.
    for (const auto &c : cases)
        EXPECT_EQ(FormatReading(c.format, c.reading, {.decimalSeparator = ","}), c.expected)
            << static_cast<int>(c.format) << ' ' << c.reading.result;
}

TEST(RecordFormat, JsonValuesKeepTheirChannelsDecimals) {
    // 20.50 %RH and 1000.0 mbar: a number printed by its shortest form would lose the zeros.
    Reading reading = Successful("COM1");
    // Type 5 has two decimals, type 0 one and type 9 none, so 2050 becomes 20.50 and 10000 becomes
    // 1000.0, while 7 stays whole.
    reading.channels = {{5, 2050}, {0, 10000}, {9, 7}};
    const std::string json = FormatReading(OutputFormat::Json, reading);
    // The comma closing each pattern pins the end of the number, so 20.500 would not match.
    for (const char *value : {"\"value\":20.50,", "\"value\":1000.0,", "\"value\":7,"})
        EXPECT_NE(json.find(value), std::string::npos) << value << " in " << json;
}

TEST(RecordFormat, PortNamesBecomeValidUtf8AndEscapedJson) {
    // Each byte that is not part of a valid sequence becomes its own U+FFFD: the cut E2 82 gives
    // two, the encoded surrogate three. Control characters are valid UTF-8, so ValidUtf8 keeps
    // them and the JSON form escapes them.
    const struct {
        std::string text, utf8, json;
    } cases[] = {
        {"/dev/tty\xFF", "/dev/tty\uFFFD", "\"/dev/tty\uFFFD\""},
        {"a\nb\x01", "a\nb\x01", "\"a\\nb\\u0001\""},
        {"\xC3\xA9\xE2\x82", "\xC3\xA9\uFFFD\uFFFD", "\"\xC3\xA9\uFFFD\uFFFD\""},  // é, then a cut sequence
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", "\"\uFFFD\uFFFD\uFFFD\""},          // a UTF-16 surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ValidUtf8(c.text), c.utf8) << c.text;
        EXPECT_EQ(JsonText(c.text).dump(), c.json) << c.text;
    }
}

TEST(RecordFormat, TimestampCarriesTheOffsetWithAColon) {
    // One guard spans all the cases: Set switches zones inside the loop, and the destructor puts
    // back the zone from before the test.
    TimeZone zone("UTC0");
    // KVX+5:30 lies west, so the epoch falls on the evening before, and its offset shows that
    // minutes are carried too.
    const struct {
        const char *zone;
        const char *seconds, *milliseconds;
    } cases[] = {
        {"KVX-2", "1970-01-01T02:00:00+02:00", "1970-01-01T02:00:00.007+02:00"},
        {"KVX+5:30", "1969-12-31T18:30:00-05:30", "1969-12-31T18:30:00.007-05:30"},
        {"UTC0", "1970-01-01T00:00:00+00:00", "1970-01-01T00:00:00.007+00:00"},
    };
    for (const auto &c : cases) {
        zone.Set(c.zone);
        const auto epoch = std::chrono::system_clock::from_time_t(0);
        EXPECT_EQ(LocalTimestamp(epoch), c.seconds) << c.zone;
        // Seven milliseconds must print as .007, padded to three digits.
        EXPECT_EQ(MillisecondTimestamp(std::chrono::floor<std::chrono::milliseconds>(epoch) +
                                       std::chrono::milliseconds(7)),
                  c.milliseconds)
            << c.zone;
    }
}

}  // namespace

namespace {

TEST(ResultText, EveryResultOfTheLibraryHasASentence) {
    const std::int32_t results[] = {2, 1, -1, -2, -3, -4, -5, -10, -11, -12, -13, -20, -21, -22, -23, -24};
    // 99 stands for a code without a sentence of its own; its text is the fallback that the listed
    // results must not get.
    const std::string_view unknown = ResultSentence(LibraryCall::TxRx, 99);
    for (const std::int32_t result : results) EXPECT_NE(ResultSentence(LibraryCall::TxRx, result), unknown) << result;
    // One code can mean different things for different calls, so the call has to be passed along
    // with the result.
    EXPECT_NE(ResultSentence(LibraryCall::Open, -1), ResultSentence(LibraryCall::TxRx, -1));
    EXPECT_NE(ResultSentence(LibraryCall::Close, -2), ResultSentence(LibraryCall::Open, -2));
    EXPECT_EQ(ResultReport("COM7", LibraryCall::Open, -2),
              "COM7: the device could not be opened: missing, busy or not a serial port (-2)");
    EXPECT_EQ(ResultReport("/dev/ttyUSB0", LibraryCall::TxRx, -21), "/dev/ttyUSB0: no reply within 508 ms (-21)");
}

}  // namespace
