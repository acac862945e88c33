/*
 * Writes a Reading as text, csv or json: FormatReading picks TextLine, CsvLines, or ReadingJson
 * followed by WriteJson. All three get a channel's name, unit and calibrated value from Channel(),
 * so they agree on the number. CsvField, JsonText and OneLineText each pass their text through
 * ValidUtf8 first. For json, FixedNumber stores ready-made digits in a binary value, and WriteJson
 * puts them out as a number, so the two have to be used together. The functions keep no state
 * between calls.
 */
#include "reader/record_format.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "protocol/channel_types.h"
#include "reader/reader_platform.h"
#include "reader/result_text.h"

namespace korvex::reader {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

struct ChannelField {
    std::string_view name;
    ChannelValue value;
};

ChannelField Channel(const ChannelReading &channel) {
    return {ChannelName(channel.type), CalibratedValue(channel)};
}

// The value rounded to its type's decimals, with a point whatever the locale.
std::string PlainNumber(const ChannelValue &value) { return FixedText(value.value, value.decimals); }

// Qualified because this function hides the public one of the same name here; without reader:: the
// call would find only this one.
std::string LoggerText(const Reading &reading) { return reader::LoggerText(reading.port, reading.name); }

std::string TextLine(const Reading &reading, const TextStyle &style) {
    std::string line;
    if (style.timestamp) line.append(LocalTimestamp(reading.time)).append(" ");
    if (!reading.Succeeded()) return line + ResultReport(LoggerText(reading), reading.error, reading.result) + '\n';
    line.append(LoggerText(reading)).append(":");
    const char *separator = " ";
    for (const ChannelReading &channelReading : reading.channels) {
        const ChannelField channel = Channel(channelReading);
        line.append(separator).append(channel.name).append(" = ");
        line += ReadingText(channel.value, style.decimalSeparator);
        separator = "; ";
    }
    return line + '\n';
}

// Builds the columns in the order of kCsvHeader, so the two change together. start and end are the
// same for each row of a reading: p at 10026 without calibration gives start, then
// p,1002.6,mbar,10026 and then ,0, as end. A reading without channels gives no row.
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

// The length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Needs at least one byte; ValidUtf8 calls it only while text is left.
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    // C0 and C1 could only begin overlong forms, so two-byte leads start at C2. The narrowed
    // second byte keeps out overlong forms after E0 and F0, the surrogates U+D800 to U+DFFF after
    // ED and anything above U+10FFFF after F4.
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
    // Rounding down keeps the fraction between 0 and 999 before 1970 too: -250 ms becomes second
    // -1 and .750.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>((time - seconds).count()));
    std::string text = LocalTimestamp(seconds);
    return text.insert(kTimestampSecondsLength, fraction);
}

// A name as one line of text: its control characters (a newline most of all)
// are shown as \xHH, so that a name never starts a line of its own.
std::string OneLineText(std::string_view text) {
    std::string line;
    for (const char c : ValidUtf8(text)) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up belong to characters ValidUtf8 has passed and stay as they are; a
        // newline becomes the four characters \x0A.
        if (byte >= 0x20 && byte != 0x7F) {
            line += c;
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        line += escaped;
    }
    return line;
}

ChannelValue CalibratedValue(std::int32_t type, std::int16_t raw, const std::optional<Calibration> &calibration) {
    ChannelValue value = ConvertReading(type, raw);
    if (calibration) value.value = calibration->Apply(value.value);
    return value;
}

ChannelValue CalibratedValue(const ChannelReading &channel) {
    // A failed read has no raw value; 0 stands in so that the unit and the decimals can still be
    // looked up, and the writers leave the number out when the reading failed.
    return CalibratedValue(channel.type, channel.raw.value_or(0), channel.calibration);
}

std::string LoggerText(std::string_view port, std::string_view name) {
    return name.empty() ? std::string(port) : OneLineText(name) + " (" + std::string(port) + ")";
}

Json JsonText(std::string_view text) { return ValidUtf8(text); }

// The digits travel as a binary value: no text a user gives becomes one.
Json FixedNumber(long double value, int decimals) {
    const std::string digits = FixedText(value, decimals);
    // WriteJson copies these bytes unquoted: 20.5 with two decimals is written as 20.50.
    // Json::dump() would write a binary value as an object listing its bytes instead.
    return Json::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()));
}

namespace {

using Serializer = nlohmann::detail::serializer<Json>;

// A key as JSON: ours are plain words, written as they are; anything else escaped.
void AppendKey(std::string &text, Serializer &serializer, const std::string &key) {
    const bool plain = std::all_of(key.begin(), key.end(), [](char c) { return c >= ' ' && c != '"' && c != '\\'; });
    if (plain) text.append("\"").append(key).append("\"");
    else serializer.dump(Json(key), false, false, 0);
}

// Appends `json` to `text` through one serializer writing into `text`, so
// that a document costs no string per value.
void AppendJson(std::string &text, Serializer &serializer, const Json &json) {
    switch (json.type()) {
        case Json::value_t::object: {
            text += '{';
            bool first = true;
            for (const auto &[key, value] : json.items()) {
                if (!first) text += ',';
                first = false;
                AppendKey(text, serializer, key);
                text += ':';
                AppendJson(text, serializer, value);
            }
            text += '}';
            return;
        }
        case Json::value_t::array: {
            text += '[';
            for (std::size_t i = 0; i < json.size(); ++i) {
                if (i > 0) text += ',';
                AppendJson(text, serializer, json[i]);
            }
            text += ']';
            return;
        }
        // Copied without quotes or escapes: a binary value is expected to hold a number's digits,
        // so no other binary data may be put into a document.
        case Json::value_t::binary: text.append(json.get_binary().begin(), json.get_binary().end()); return;
        // Strings, numbers, booleans and null. The serializer throws on a string that is not
        // UTF-8, which is why ReadingJson puts its texts in through JsonText.
        default: serializer.dump(json, false, false, 0);
    }
}

}  // namespace

std::string WriteJson(const Json &json) {
    std::string text;
    Serializer serializer(nlohmann::detail::output_adapter<char>(text), ' ');
    AppendJson(text, serializer, json);
    return text;
}

Json ReadingJson(const Reading &reading) {
    Json line;
    line["timestamp"] = MillisecondTimestamp(reading.time);
    line["port"] = JsonText(reading.port);
    if (!reading.name.empty()) line["name"] = JsonText(reading.name);
    if (!reading.location.empty()) line["location"] = JsonText(reading.location);
    line["result"] = reading.result;
    if (!reading.Succeeded()) line["error"] = JsonText(reading.error);
    // An array from the start, so that a reading without channels gives [] and not null. The
    // reference points into line's members, which ordered_json keeps in a vector: a key added to
    // line after this could leave it dangling.
    Json &channels = line["channels"] = Json::array();
    for (const ChannelReading &channelReading : reading.channels) {
        const ChannelField channel = Channel(channelReading);
        Json field;
        field["channel"] = JsonText(channel.name);
        field["value"] = reading.Succeeded() ? FixedNumber(channel.value.value, channel.value.decimals) : Json(nullptr);
        field["unit"] = JsonText(channel.value.unit);
        field["raw"] = reading.Succeeded() ? Json(channel.value.raw) : Json(nullptr);
        if (const auto &calibration = channelReading.calibration)
            field["calibration"] = {{"offset", calibration->offset}, {"gain", calibration->gain}};
        channels.push_back(std::move(field));
    }
    return line;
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

std::string ValidUtf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        if (length == 0) {
            valid += kReplacementCharacter;
            // One byte at a time, so a good character after a bad byte is kept: E2 41 gives U+FFFD
            // and then A.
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
        case OutputFormat::Json: return WriteJson(ReadingJson(reading)) + '\n';
    }
    // Reached only by a value outside the enum.
    return {};
}

}  // namespace korvex::reader
