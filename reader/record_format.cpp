#include "reader/record_format.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>

#include "protocol/channel_types.h"
#include "reader/reader_platform.h"
#include "reader/result_text.h"

namespace korvex::reader {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
constexpr std::string_view kJsonValueKey = "\"value\":\"";

struct ChannelField {
    std::string_view name;
    ChannelValue value;
};

ChannelField Channel(const ChannelReading &channel) {
    const ChannelType *type = FindChannelType(channel.type);
    return {type != nullptr ? type->name : std::string_view{}, ConvertReading(channel.type, channel.raw.value_or(0))};
}

// The value rounded to its type's decimals, with a point whatever the locale.
std::string PlainNumber(const ChannelValue &value) {
    char digits[64];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), value.value,
                                       std::chars_format::fixed, value.decimals);
    return {digits, written.ptr};
}

std::string TextLine(const Reading &reading, const TextStyle &style) {
    std::string line;
    if (style.timestamp) line.append(LocalTimestamp(reading.time)).append(" ");
    if (!reading.Succeeded()) return line + ResultReport(reading.port, reading.error, reading.result) + '\n';
    line.append(reading.port).append(":");
    const char *separator = " ";
    for (const ChannelReading &channelReading : reading.channels) {
        const ChannelField channel = Channel(channelReading);
        line.append(separator).append(channel.name).append(" = ");
        line += ReadingText(channel.value, style.decimalSeparator);
        separator = "; ";
    }
    return line + '\n';
}

std::string CsvLines(const Reading &reading) {
    const std::string start = CsvField(MillisecondTimestamp(reading.time)) + ',' + CsvField(reading.port) + ',';
    const std::string end = ',' + std::to_string(reading.result) + ',' + CsvField(reading.error) + '\n';
    std::string lines;
    for (const ChannelReading &channelReading : reading.channels) {
        const ChannelField channel = Channel(channelReading);
        lines += start + CsvField(channel.name) + ',';
        lines += reading.Succeeded() ? PlainNumber(channel.value) : "";
        lines += ',' + CsvField(channel.value.unit) + ',';
        lines += reading.Succeeded() ? std::to_string(channel.value.raw) : "";
        lines += end;
    }
    return lines;
}

// Text as a JSON string; the text is made valid UTF-8 first, so the dump never meets a bad byte.
Json JsonText(std::string_view text) { return ValidUtf8(text); }

// The library writes a number by its shortest round trip ("20.5"); a value
// keeps its channel's decimals ("20.50"). So values go into the object as
// their text and lose their quotes here. Inside a dumped string every '"' is
// escaped, so `"value":"` only ever starts a value.
std::string WithBareValues(std::string json) {
    for (std::size_t at = json.find(kJsonValueKey); at != std::string::npos; at = json.find(kJsonValueKey, at)) {
        at += kJsonValueKey.size() - 1;
        json.erase(at, 1);
        json.erase(json.find('"', at), 1);
    }
    return json;
}

std::string JsonLine(const Reading &reading) {
    Json line;
    line["timestamp"] = MillisecondTimestamp(reading.time);
    line["port"] = JsonText(reading.port);
    line["result"] = reading.result;
    if (!reading.Succeeded()) line["error"] = JsonText(reading.error);
    Json &channels = line["channels"] = Json::array();
    for (const ChannelReading &channelReading : reading.channels) {
        const ChannelField channel = Channel(channelReading);
        Json field;
        field["channel"] = JsonText(channel.name);
        field["value"] = reading.Succeeded() ? Json(PlainNumber(channel.value)) : Json(nullptr);
        field["unit"] = JsonText(channel.value.unit);
        field["raw"] = reading.Succeeded() ? Json(channel.value.raw) : Json(nullptr);
        channels.push_back(std::move(field));
    }
    return WithBareValues(line.dump()) + '\n';
}

// The length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    else return 0;
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

}  // namespace

std::string MillisecondTimestamp(ReadingTime time) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>((time - seconds).count()));
    std::string text = LocalTimestamp(seconds);
    return text.insert(kTimestampSecondsLength, fraction);
}

std::string JsonString(std::string_view text) { return JsonText(text).dump(); }

std::string CsvField(std::string_view field) {
    std::string text = ValidUtf8(field);
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string ValidUtf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        if (length == 0) {
            valid += kReplacementCharacter;
            text.remove_prefix(1);
            continue;
        }
        valid += text.substr(0, length);
        text.remove_prefix(length);
    }
    return valid;
}

std::string FormatReading(OutputFormat format, const Reading &reading, const TextStyle &text) {
    switch (format) {
        case OutputFormat::Text: return TextLine(reading, text);
        case OutputFormat::Csv: return CsvLines(reading);
        case OutputFormat::Json: return JsonLine(reading);
    }
    return {};
}

}  // namespace korvex::reader
