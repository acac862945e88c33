#include "store/history_records.h"

#include <charconv>

#include "protocol/channel_types.h"
#include "reader/reader_platform.h"

namespace korvex::store {

namespace {

using reader::OutputFormat;

struct RollupFields {
    std::string_view name, unit;
    std::string min, mean, max, minRaw, maxRaw;  // empty without a good read
};

RollupFields Fields(const Rollup &rollup, std::size_t index) {
    const RollupChannel &channel = rollup.channels[index];
    const ChannelType *type = FindChannelType(channel.type);
    RollupFields fields{type ? type->name : std::string_view{}, type ? type->unit : std::string_view{}, {}, {}, {}, {},
                        {}};
    if (!channel.min || !channel.max) return fields;
    const ChannelValue low = ConvertReading(channel.type, *channel.min);
    const ChannelValue high = ConvertReading(channel.type, *channel.max);
    const double scale = type ? static_cast<double>(type->factor) : 1.0;
    const double offset = type ? static_cast<double>(type->offset) : 0.0;
    fields.min = FixedNumber(static_cast<double>(low.value), low.decimals);
    fields.max = FixedNumber(static_cast<double>(high.value), high.decimals);
    // One digit more than a reading has: a mean is finer than its readings.
    fields.mean = FixedNumber(*rollup.Mean(index) * scale + offset, low.decimals + 1);
    fields.minRaw = std::to_string(*channel.min);
    fields.maxRaw = std::to_string(*channel.max);
    return fields;
}

std::string JsonFixedNumber(const std::string &text) { return text.empty() ? "null" : text; }

std::string RollupCsv(const Rollup &rollup) {
    const std::string start = reader::CsvField(reader::MillisecondTimestamp(rollup.start)) + ',' +
                              reader::CsvField(reader::MillisecondTimestamp(rollup.start + rollup.width)) + ',' +
                              reader::CsvField(rollup.port) + ',';
    const std::string end = ',' + std::to_string(rollup.reads) + ',' + std::to_string(rollup.failed) + '\n';
    std::string lines;
    for (std::size_t i = 0; i < rollup.channels.size(); ++i) {
        const RollupFields f = Fields(rollup, i);
        lines += start + reader::CsvField(f.name) + ',' + f.min + ',' + f.mean + ',' + f.max + ',' +
                 reader::CsvField(f.unit) + ',' + f.minRaw + ',' + f.maxRaw + end;
    }
    return lines;
}

std::string RollupJson(const Rollup &rollup) {
    std::string line = "{\"start\":" + reader::JsonString(reader::MillisecondTimestamp(rollup.start)) +
                       ",\"end\":" + reader::JsonString(reader::MillisecondTimestamp(rollup.start + rollup.width)) +
                       ",\"port\":" + reader::JsonString(rollup.port) + ",\"reads\":" + std::to_string(rollup.reads) +
                       ",\"failed\":" + std::to_string(rollup.failed) + ",\"channels\":[";
    for (std::size_t i = 0; i < rollup.channels.size(); ++i) {
        const RollupFields f = Fields(rollup, i);
        if (i > 0) line += ',';
        line += "{\"channel\":" + reader::JsonString(f.name) + ",\"min\":" + JsonFixedNumber(f.min) +
                ",\"mean\":" + JsonFixedNumber(f.mean) + ",\"max\":" + JsonFixedNumber(f.max) +
                ",\"unit\":" + reader::JsonString(f.unit) + ",\"min_raw\":" + JsonFixedNumber(f.minRaw) +
                ",\"max_raw\":" + JsonFixedNumber(f.maxRaw) + '}';
    }
    return line + "]}\n";
}

std::string RollupText(const Rollup &rollup) {
    std::string line = reader::LocalTimestamp(rollup.start) + ' ' + DurationText(rollup.width) + ' ' + rollup.port + ':';
    const char *separator = " ";
    for (std::size_t i = 0; i < rollup.channels.size(); ++i) {
        const RollupFields f = Fields(rollup, i);
        line.append(separator).append(f.name).append(" ");
        if (f.min.empty())
            line += "-";
        else
            line.append(f.min).append(" .. ").append(f.max).append(" ").append(f.unit).append(", mean ").append(f.mean);
        separator = "; ";
    }
    return line + "; " + std::to_string(rollup.reads) + " reads, " + std::to_string(rollup.failed) + " failed\n";
}

}  // namespace

std::string FormatRollup(OutputFormat format, const Rollup &rollup) {
    switch (format) {
    case OutputFormat::Csv: return RollupCsv(rollup);
    case OutputFormat::Json: return RollupJson(rollup);
    case OutputFormat::Text: break;
    }
    return RollupText(rollup);
}

std::string FixedNumber(double value, int decimals) {
    char digits[64];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), value, std::chars_format::fixed, decimals);
    return {digits, written.ptr};
}

std::string_view HistoryCsvHeader(Resolution resolution) {
    return resolution == Resolution::Raw ? reader::kCsvHeader : kRollupCsvHeader;
}

const std::map<std::string, Resolution> &ResolutionNames() {
    static const std::map<std::string, Resolution> kNames{
        {"raw", Resolution::Raw}, {"1m", Resolution::Minute}, {"1h", Resolution::Hour}, {"auto", Resolution::Auto}};
    return kNames;
}

std::string_view ResolutionName(Resolution resolution) {
    for (const auto &[name, named] : ResolutionNames())
        if (named == resolution) return name;
    return {};
}

std::string DurationText(std::chrono::milliseconds duration) {
    using namespace std::chrono;
    const std::pair<milliseconds, const char *> units[] = {
        {hours(24), "d"}, {hours(1), "h"}, {minutes(1), "m"}, {seconds(1), "s"}};
    for (const auto &[unit, suffix] : units)
        if (duration.count() % unit.count() == 0) return std::to_string(duration / unit) + suffix;
    return std::to_string(duration.count()) + "ms";
}

}  // namespace korvex::store
