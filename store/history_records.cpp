/*
 * Turns rollups and alarms into csv, json or text. For a rollup, Statistics first converts each
 * channel's stored steps to its unit, and all three forms take their numbers from that one result,
 * so they agree on calibration, rounding and missing values. FormatRollup and FormatAlarm choose
 * the form by the requested format and return text that is ready to print. The functions at the
 * end give a resolution its csv header and its name, and write durations. The only lasting state
 * is a constant table of names.
 */
#include "store/history_records.h"

#include "protocol/channel_types.h"
#include "reader/reader_platform.h"

namespace korvex::store {

namespace {

using reader::Json;
using reader::OutputFormat;

// A channel's statistics in its unit; nothing without a good read.
struct ChannelStatistics {
    long double min = 0, mean = 0, max = 0;
    int decimals = 0;                  // of min and max; a mean is finer than its readings, by one digit
    // The steps behind min and max, before calibration. They stay paired with their values, so
    // with a negative gain minStep is the larger number.
    std::int32_t minStep = 0, maxStep = 0;
};

// In the channel's unit, with the calibration its reads were taken with.
std::optional<ChannelStatistics> Statistics(const Rollup &rollup, std::size_t index) {
    const RollupChannel &channel = rollup.channels[index];
    const auto mean = rollup.MeanStep(index);
    // All or nothing: the callers test only the outer optional and then use min, mean and max
    // alike.
    if (!channel.min || !channel.max || !mean) return std::nullopt;
    // Calibration works on values in the channel's unit, so the step is converted first. Averaging
    // before converting is fine because both conversions are linear.
    const auto value = [&channel](long double step) {
        const long double value = StepValue(channel.type, step);
        return channel.calibration ? channel.calibration->Apply(value) : value;
    };
    ChannelStatistics statistics{value(*channel.min), value(*mean), value(*channel.max), ChannelDecimals(channel.type),
                                 *channel.min, *channel.max};
    // A negative gain turns the smallest step into the largest value.
    if (statistics.min > statistics.max) {
        // With gain -1 and offset 0, values 10 and 20 become -10 and -20. After the swap min is
        // -20 and carries the step of 20. The mean lies between them either way.
        std::swap(statistics.min, statistics.max);
        std::swap(statistics.minStep, statistics.maxStep);
    }
    return statistics;
}

constexpr int kMeanExtraDecimals = 1;

// One row per channel, so a rollup without channels gives an empty string. The fields that all
// rows share are built once, as start and end.
std::string RollupCsv(const Rollup &rollup) {
    const std::string start = reader::CsvField(reader::MillisecondTimestamp(rollup.start)) + ',' +
                              reader::CsvField(reader::MillisecondTimestamp(rollup.start + rollup.width)) + ',' +
                              reader::CsvField(rollup.port) + ',';
    const std::string end = ',' + std::to_string(rollup.reads) + ',' + std::to_string(rollup.failed) + '\n';
    std::string lines;
    for (std::size_t i = 0; i < rollup.channels.size(); ++i) {
        const std::int32_t type = rollup.channels[i].type;
        // These commas keep the place of empty fields, so that a channel without statistics still
        // fills the twelve columns of kRollupCsvHeader.
        std::string values = ",,", steps = ",";
        if (const auto s = Statistics(rollup, i)) {
            values = FixedText(s->min, s->decimals) + ',' + FixedText(s->mean, s->decimals + kMeanExtraDecimals) + ',' +
                     FixedText(s->max, s->decimals);
            steps = std::to_string(s->minStep) + ',' + std::to_string(s->maxStep);
        }
        lines += start + reader::CsvField(ChannelName(type)) + ',' + values + ',' +
                 reader::CsvField(ChannelUnit(type)) + ',' + steps + end;
    }
    return lines;
}

std::string RollupText(const Rollup &rollup) {
    std::string line = reader::LocalTimestamp(rollup.start) + ' ' + DurationText(rollup.width) + ' ' +
                       reader::LoggerText(rollup.port, rollup.name) + ':';
    // A space before the first channel, "; " before each later one.
    const char *separator = " ";
    for (std::size_t i = 0; i < rollup.channels.size(); ++i) {
        const std::int32_t type = rollup.channels[i].type;
        line.append(separator).append(ChannelName(type)).append(" ");
        // Without statistics the range, unit and mean give way to a single dash after the
        // channel's name.
        if (const auto s = Statistics(rollup, i))
            line.append(FixedText(s->min, s->decimals))
                .append(" .. ")
                .append(FixedText(s->max, s->decimals))
                .append(" ")
                .append(ChannelUnit(type))
                .append(", mean ")
                .append(FixedText(s->mean, s->decimals + kMeanExtraDecimals));
        else
            line += "-";
        separator = "; ";
    }
    return line + "; " + std::to_string(rollup.reads) + " reads, " + std::to_string(rollup.failed) + " failed\n";
}

}  // namespace

// Missing statistics stay in the record as null, while a missing name or calibration leaves its
// key out.
Json RollupJson(const Rollup &rollup) {
    Json channels = Json::array();
    for (std::size_t i = 0; i < rollup.channels.size(); ++i) {
        const std::int32_t type = rollup.channels[i].type;
        const auto s = Statistics(rollup, i);
        Json channel{{"channel", reader::JsonText(ChannelName(type))},
                     {"min", s ? reader::FixedNumber(s->min, s->decimals) : nullptr},
                     {"mean", s ? reader::FixedNumber(s->mean, s->decimals + kMeanExtraDecimals) : nullptr},
                     {"max", s ? reader::FixedNumber(s->max, s->decimals) : nullptr},
                     {"unit", reader::JsonText(ChannelUnit(type))},
                     {"min_raw", s ? Json(s->minStep) : nullptr},
                     {"max_raw", s ? Json(s->maxStep) : nullptr}};
        // Added even when the statistics are null. The csv and text forms don't show the
        // calibration, though their values include it; min_raw and max_raw do not include it.
        if (const auto &calibration = rollup.channels[i].calibration)
            channel["calibration"] = {{"offset", calibration->offset}, {"gain", calibration->gain}};
        channels.push_back(std::move(channel));
    }
    Json record{{"start", reader::MillisecondTimestamp(rollup.start)},
                {"end", reader::MillisecondTimestamp(rollup.start + rollup.width)},
                {"port", reader::JsonText(rollup.port)}};
    if (!rollup.name.empty()) record["name"] = reader::JsonText(rollup.name);
    record["reads"] = rollup.reads;
    record["failed"] = rollup.failed;
    record["channels"] = std::move(channels);
    return record;
}

std::string FormatRollup(OutputFormat format, const Rollup &rollup) {
    switch (format) {
    case OutputFormat::Csv: return RollupCsv(rollup);
    case OutputFormat::Json: return reader::WriteJson(RollupJson(rollup)) + '\n';
    // Text leaves the switch, so a value outside the enumerators also ends in a return.
    case OutputFormat::Text: break;
    }
    return RollupText(rollup);
}

std::string FormatAlarm(OutputFormat format, const AlarmRecord &alarm) {
    const std::string time = reader::MillisecondTimestamp(alarm.time);
    // An empty string stands for a missing value: an empty csv field below, and no number in the
    // text form. A value of 0 is still written.
    const std::string value = alarm.value ? ShortestText(*alarm.value) : "";
    switch (format) {
    case OutputFormat::Csv: {
        std::string line;
        // The order must match kAlarmCsvHeader. Each of these ten fields brings its own comma, and
        // the limit closes the row as the eleventh. The views point into the alarm and the two
        // strings above, which outlive the loop.
        for (const std::string_view field : {std::string_view(time), std::string_view(alarm.port),
                                             std::string_view(alarm.portId), std::string_view(alarm.name),
                                             std::string_view(alarm.location), std::string_view(alarm.rule),
                                             std::string_view(alarm.kind), std::string_view(alarm.channel),
                                             std::string_view(alarm.state), std::string_view(value)})
            (line += reader::CsvField(field)) += ',';
        return line + ShortestText(alarm.limit) + '\n';
    }
    case OutputFormat::Json: {
        // Channel and value start as null and are filled in below, so that a reader finds both
        // keys in every alarm.
        Json json{{"time", time},         {"port", alarm.port},         {"port_id", alarm.portId},
                  {"name", alarm.name},   {"location", alarm.location}, {"rule", alarm.rule},
                  {"kind", alarm.kind},   {"channel", nullptr},         {"state", alarm.state},
                  {"value", nullptr},     {"limit", alarm.limit}};
        if (!alarm.channel.empty()) json["channel"] = alarm.channel;
        if (alarm.value) json["value"] = *alarm.value;
        return reader::WriteJson(json) + '\n';
    }
    case OutputFormat::Text: break;
    }
    // An empty channel marks a silent rule, whose limit is in seconds: "no good reading for 90 s".
    // Otherwise the detail reads "T 12.5, limit 10", or "T, limit 10" without a value.
    const std::string detail = alarm.channel.empty()
                                   ? "no good reading for " + ShortestText(alarm.limit) + " s"
                                   : alarm.channel + (value.empty() ? "" : " " + value) + ", limit " +
                                         ShortestText(alarm.limit);
    return reader::LocalTimestamp(alarm.time) + ' ' + reader::LoggerText(alarm.port, alarm.name) + ": alarm " +
           alarm.rule + ' ' + alarm.state + " (" + detail + ")\n";
}

// Auto gets the rollup header like the minute and the hour, so a caller whose automatic choice
// comes out raw must pass Raw.
std::string_view HistoryCsvHeader(Resolution resolution) {
    return resolution == Resolution::Raw ? reader::kCsvHeader : kRollupCsvHeader;
}

const std::map<std::string, Resolution> &ResolutionNames() {
    static const std::map<std::string, Resolution> kNames{
        {"raw", Resolution::Raw}, {"1m", Resolution::Minute}, {"1h", Resolution::Hour}, {"auto", Resolution::Auto}};
    return kNames;
}

// The view points into a key of the static map and so stays valid after the call. A resolution not
// in the map gives an empty view.
std::string_view ResolutionName(Resolution resolution) {
    for (const auto &[name, named] : ResolutionNames())
        if (named == resolution) return name;
    return {};
}

std::string DurationText(std::chrono::milliseconds duration) {
    using namespace std::chrono;
    const std::pair<milliseconds, const char *> units[] = {
        {hours(24), "d"}, {hours(1), "h"}, {minutes(1), "m"}, {seconds(1), "s"}};
    // Largest unit first, so the first one that divides evenly wins: 5400000 ms is no whole number
    // of days or hours and becomes "90m", and 1500 ms falls through to "1500ms". Zero divides by
    // everything and gives "0d".
    for (const auto &[unit, suffix] : units)
        if (duration.count() % unit.count() == 0) return std::to_string(duration / unit) + suffix;
    return std::to_string(duration.count()) + "ms";
}

}  // namespace korvex::store
