#include "reader/record_format.h"

#include <charconv>
#include <cstdio>

#include "protocol/channel_types.h"
#include "reader/result_text.h"

namespace korvex::reader {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

struct ChannelField {
    std::string_view name;
    ChannelValue value;
};

ChannelField Channel(const Record &record, std::size_t k) {
    const std::int32_t type = record.channels[k];
    const ChannelType *channel = FindChannelType(type);
    return {channel != nullptr ? channel->name : std::string_view{},
            ConvertValue(type, ChannelLowByte(record.reply, k), ChannelHighByte(record.reply, k))};
}

// The value rounded to its type's decimals, with a point whatever the locale.
std::string PlainNumber(const ChannelValue &value) {
    char digits[64];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), value.value,
                                       std::chars_format::fixed, value.decimals);
    return {digits, written.ptr};
}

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

bool Succeeded(const Record &record) { return record.result == 0; }

std::string TextLine(const Record &record, const TextStyle &style) {
    std::string line;
    if (style.timestamp) line.append(record.timestamp).append(" ");
    if (!Succeeded(record)) return line + ResultReport(record.port, record.error, record.result) + '\n';
    line.append(record.port).append(":");
    const char *separator = " ";
    for (std::size_t k = 0; k < record.channels.size(); ++k) {
        const ChannelField channel = Channel(record, k);
        line.append(separator).append(channel.name).append(" = ");
        line += ReadingText(channel.value, style.decimalSeparator);
        separator = "; ";
    }
    return line + '\n';
}

std::string CsvLines(const Record &record) {
    const std::string start = CsvField(record.timestamp) + ',' + CsvField(record.port) + ',';
    const std::string end = ',' + std::to_string(record.result) + ',' + CsvField(record.error) + '\n';
    std::string lines;
    for (std::size_t k = 0; k < record.channels.size(); ++k) {
        const ChannelField channel = Channel(record, k);
        lines += start + CsvField(channel.name) + ',';
        lines += Succeeded(record) ? PlainNumber(channel.value) : "";
        lines += ',' + CsvField(channel.value.unit) + ',';
        lines += Succeeded(record) ? std::to_string(channel.value.raw) : "";
        lines += end;
    }
    return lines;
}

std::string JsonLine(const Record &record) {
    std::string line = "{\"timestamp\":" + JsonString(record.timestamp) + ",\"port\":" + JsonString(record.port) +
                       ",\"result\":" + std::to_string(record.result);
    if (!Succeeded(record)) line += ",\"error\":" + JsonString(record.error);
    line += ",\"channels\":[";
    const char *separator = "";
    for (std::size_t k = 0; k < record.channels.size(); ++k) {
        const ChannelField channel = Channel(record, k);
        line += separator;
        line += "{\"channel\":" + JsonString(channel.name) + ",\"value\":" +
                (Succeeded(record) ? PlainNumber(channel.value) : "null") + ",\"unit\":" +
                JsonString(channel.value.unit) +
                ",\"raw\":" + (Succeeded(record) ? std::to_string(channel.value.raw) : "null") + '}';
        separator = ",";
    }
    return line + "]}\n";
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

std::string JsonString(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : ValidUtf8(text)) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            quoted += escape;
        } else {
            quoted += c;
        }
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

std::string FormatRecord(OutputFormat format, const Record &record, const TextStyle &text) {
    switch (format) {
        case OutputFormat::Text: return TextLine(record, text);
        case OutputFormat::Csv: return CsvLines(record);
        case OutputFormat::Json: return JsonLine(record);
    }
    return {};
}

}  // namespace korvex::reader
