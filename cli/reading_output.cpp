/*
 * Turns a value reply into output text: ReadingFromReply pairs each channel type with its two
 * reply bytes, FormatReading picks the line builder for the format, and the builder has the demo
 * functions decode the bytes. Text takes its values from FormatValue with the caller's decimal
 * separator, while csv and json take the number, unit and raw value from ConvertValue. Nothing is
 * kept between calls, and the caller writes the returned string.
 */
#include "reading_output.h"

#include <charconv>
#include <cstdio>

#include "channel_types.h"

namespace korvex::cli {
namespace {

// The type is an index into the list. A negative type becomes a huge index through the cast, so
// at() throws for it as it does for one past the end.
std::string_view ChannelName(std::int32_t type) {
    return demo::kChannelListTexts.at(static_cast<std::size_t>(type));
}

// The value rounded to its type's decimals, with a point whatever the locale.
std::string PlainNumber(const demo::ChannelValue &value) {
    char digits[64];
    // to_chars ignores the locale and writes no closing null, so the string is built from the
    // start of the buffer and the returned end. With 2 decimals, 21.5 becomes 21.50.
    const auto written = std::to_chars(std::begin(digits), std::end(digits), value.value,
                                       std::chars_format::fixed, value.decimals);
    return {digits, written.ptr};
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b becomes "a""b", while a plain name stays as it is.
std::string CsvField(std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
    std::string quoted = "\"";
    for (const char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string JsonString(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            quoted += escape;
        } else {
            // Bytes from 0x80 up arrive here thanks to the unsigned cast above, so UTF-8 text
            // passes through unchanged.
            quoted += c;
        }
    }
    return quoted + '"';
}

std::string TextLine(const LoggerReading &reading, std::string_view decimalSeparator) {
    std::string line;
    if (!reading.timestamp.empty()) line.append(reading.timestamp).append(" ");
    line.append(reading.port).append(":");
    // A space follows the port's colon, and later channels are set off by a semicolon, as in "P: a
    // = 1; b = 2".
    const char *separator = " ";
    for (const ChannelReading &channel : reading.channels) {
        line.append(separator).append(ChannelName(channel.type)).append(" = ");
        line += demo::FormatValue(channel.type, channel.low, channel.high, decimalSeparator);
        separator = "; ";
    }
    return line + '\n';
}

std::string CsvLines(const LoggerReading &reading) {
    std::string lines;
    for (const ChannelReading &channel : reading.channels) {
        const demo::ChannelValue value = demo::ConvertValue(channel.type, channel.low, channel.high);
        // One line per channel, repeating timestamp and port. The column order must stay that of
        // OutputHeader. The two numbers go unquoted because neither can contain a comma.
        lines += CsvField(reading.timestamp) + ',' + CsvField(reading.port) + ',' +
                 CsvField(ChannelName(channel.type)) + ',' + PlainNumber(value) + ',' +
                 CsvField(value.unit) + ',' + std::to_string(value.raw) + '\n';
    }
    return lines;
}

std::string JsonLine(const LoggerReading &reading) {
    std::string line = "{\"timestamp\":" + JsonString(reading.timestamp) +
                       ",\"port\":" + JsonString(reading.port) + ",\"channels\":[";
    const char *separator = "";
    for (const ChannelReading &channel : reading.channels) {
        const demo::ChannelValue value = demo::ConvertValue(channel.type, channel.low, channel.high);
        line += separator;
        line += "{\"channel\":" + JsonString(ChannelName(channel.type)) +
                ",\"value\":" + PlainNumber(value) + ",\"unit\":" + JsonString(value.unit) +
                ",\"raw\":" + std::to_string(value.raw) + '}';
        separator = ",";
    }
    return line + "]}\n";
}

}  // namespace

LoggerReading ReadingFromReply(std::string_view timestamp, std::string_view port,
                               const ChannelTypes &channels, const demo::ReplyBytes &reply) {
    // The reading holds views of the timestamp and port, so the caller's text must outlive it.
    // Position i in the channel types selects value i of the reply.
    LoggerReading reading{timestamp, port, {}};
    for (std::size_t i = 0; i < channels.size(); ++i)
        reading.channels[i] = {channels[i], demo::ChannelLowByte(reply, static_cast<int>(i)),
                               demo::ChannelHighByte(reply, static_cast<int>(i))};
    return reading;
}

std::string OutputHeader(OutputFormat format) {
    return format == OutputFormat::Csv ? "timestamp,port,channel,value,unit,raw\n" : "";
}

std::string FormatReading(OutputFormat format, const LoggerReading &reading,
                          std::string_view decimalSeparator) {
    switch (format) {
        case OutputFormat::Text: return TextLine(reading, decimalSeparator);
        case OutputFormat::Csv: return CsvLines(reading);
        case OutputFormat::Json: return JsonLine(reading);
    }
    // Reached only by a value outside the enumeration, since each format returns above.
    return {};
}

}  // namespace korvex::cli
