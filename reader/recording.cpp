/*
 * Turns recordings, csv or json lines, back into Reading values, and appends new readings to a csv
 * file. RecordingReader looks at the first character that is not white space: a { means json
 * lines, anything else a csv header, and Next() keeps to that choice. A json line is a whole
 * reading; csv rows hold one channel each and are gathered in pending_ until a row of another read
 * or the end of the input completes it. Only raw numbers are taken, not the converted values or
 * units beside them. line_ advances as input is consumed, so that errors can name the place.
 */
#include "reader/recording.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <utility>

#include "protocol/channel_types.h"
#include "reader/port_id.h"
#include "reader/record_format.h"

namespace korvex::reader {
namespace {

// The most channels one read gives, and so one reading of a recording.
constexpr std::size_t kMostChannels = kDefaultValueChannels.size();

struct RecordedTime {
    ReadingTime time;
    bool toTheSecond;  // no fraction of a second given
};

// Exactly count digits, with no sign or space let in; value is only meaningful after true. The
// callers ask for at most four digits, so it cannot overflow.
bool ParseDigits(std::string_view text, std::size_t at, std::size_t count, int &value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// "+02:00", "-0530" or "Z" as minutes east of UTC.
std::optional<int> ParseOffset(std::string_view zone) {
    if (zone == "Z") return 0;
    const bool colon = zone.size() == 6 && zone[3] == ':';
    if ((zone.size() != 5 && !colon) || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
    int hours = 0, minutes = 0;
    if (!ParseDigits(zone, 1, 2, hours) || !ParseDigits(zone, colon ? 4 : 3, 2, minutes) || hours > 23 || minutes > 59)
        return std::nullopt;
    // -0530 gives -(5 × 60 + 30) = -330.
    return (zone[0] == '-' ? -1 : 1) * (hours * 60 + minutes);
}

// ISO 8601 as korvex writes it, with or without a fraction of a second:
// 2024-05-01T14:03:59.250+02:00, 2024-05-01T14:03:59+02:00.
std::optional<RecordedTime> ParseTimestamp(std::string_view text) {
    // Every fixed position read below lies within these 19 characters.
    if (text.size() < kTimestampSecondsLength) return std::nullopt;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const bool dateTime = ParseDigits(text, 0, 4, year) && text[4] == '-' && ParseDigits(text, 5, 2, month) &&
                          text[7] == '-' && ParseDigits(text, 8, 2, day) && text[10] == 'T' &&
                          ParseDigits(text, 11, 2, hour) && text[13] == ':' && ParseDigits(text, 14, 2, minute) &&
                          text[16] == ':' && ParseDigits(text, 17, 2, second);
    if (!dateTime || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    std::size_t at = kTimestampSecondsLength;
    int milliseconds = 0;
    const bool fraction = at < text.size() && text[at] == '.';
    if (fraction) {
        const std::size_t start = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == start) return std::nullopt;
        // Takes three digits, with zeros for missing ones and further ones cut off: .25 and .2509
        // both give 250.
        for (std::size_t i = start; i < start + 3; ++i) milliseconds = milliseconds * 10 + (i < at ? text[i] - '0' : 0);
    }
    const std::optional<int> offset = ParseOffset(text.substr(at));
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    if (!offset || !date.ok()) return std::nullopt;
    // The offset is taken away to reach UTC: 14:03:59+02:00 is 12:03:59Z.
    const ReadingTime time = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                             std::chrono::seconds(second) + std::chrono::milliseconds(milliseconds) -
                             std::chrono::minutes(*offset);
    return RecordedTime{time, !fraction};
}

std::optional<std::int32_t> ParseInteger(std::string_view text) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be the number: an empty text, 12x, +5 and a value beyond 32 bits all
    // give nothing.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int16_t> RawInRange(std::int64_t value) {
    // Checked before narrowing, since 40000 would otherwise turn into -25536.
    if (value < INT16_MIN || value > INT16_MAX) return std::nullopt;
    return static_cast<std::int16_t>(value);
}

bool IsBlank(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

[[noreturn]] void BadRecord(const std::string &what) { throw JsonRecordError(what); }

// A member of `record` of the type `is` checks, or nullptr when it is absent.
const Json *Member(const Json &record, std::string_view key, bool (Json::*is)() const noexcept, std::string_view type) {
    // The pointer leads into record, so it lasts as long as record stays unchanged. A member that
    // is there but null fails a test such as is_string; only an absent one gives nullptr.
    const auto found = record.find(key);
    if (found == record.end()) return nullptr;
    if (!((*found).*is)()) BadRecord(std::string(key) + " is not " + std::string(type));
    return &*found;
}

std::string TextMember(const Json &record, std::string_view key) {
    const Json *text = Member(record, key, &Json::is_string, "a string");
    return text ? text->get<std::string>() : std::string();
}

// A name or a location: shown on pages and lines, so of a sane length.
std::string LabelMember(const Json &record, std::string_view key) {
    std::string text = TextMember(record, key);
    if (text.size() > kLongestNameOrLocation)
        BadRecord(std::string(key) + " longer than " + std::to_string(kLongestNameOrLocation) + " bytes");
    return text;
}

double FiniteNumber(const Json &calibration, std::string_view key) {
    const Json *number = Member(calibration, key, &Json::is_number, "a number");
    if (!number || !std::isfinite(number->get<double>()))
        BadRecord("a calibration's " + std::string(key) + " is not a finite number");
    return number->get<double>();
}

// {"offset":..,"gain":..} as a site file gives it: finite, the gain not 0.
std::optional<Calibration> CalibrationMember(const Json &channel) {
    const Json *factors = Member(channel, "calibration", &Json::is_object, "an object");
    if (!factors) return std::nullopt;
    const Calibration calibration{FiniteNumber(*factors, "offset"), FiniteNumber(*factors, "gain")};
    // A gain of 0 would make every reading equal the offset.
    if (calibration.gain == 0) BadRecord("a calibration's gain is 0");
    return calibration;
}

ChannelReading ChannelOfRecord(const Json &channel) {
    if (!channel.is_object()) BadRecord("a channel is not an object");
    const std::string name = TextMember(channel, "channel");
    const std::int32_t type = ChannelTypeNamed(name);
    if (type < 0) BadRecord("unknown channel: " + name);
    // is_primitive also lets null through, the mark of a failed read; the tests below then refuse
    // strings, booleans and fractions.
    const Json *raw = Member(channel, "raw", &Json::is_primitive, "a number");
    std::optional<std::int16_t> value;
    if (raw && !raw->is_null()) {
        if (raw->is_number_integer()) value = RawInRange(raw->get<std::int64_t>());
        if (!value) BadRecord("not a raw reading: " + raw->dump());
    }
    return {type, value, CalibrationMember(channel)};
}

}  // namespace

// Refuses a record by throwing JsonRecordError without a line number, which NextFromJson adds. An
// absent result counts as 0 and absent channels as none, while the timestamp is required. portId
// stays empty for the caller to fill in.
Reading ReadingOfJsonRecord(const Json &record) {
    if (!record.is_object()) BadRecord("not a json object");
    const std::string timestamp = TextMember(record, "timestamp");
    const std::optional<RecordedTime> time = ParseTimestamp(timestamp);
    if (!time) BadRecord("not a timestamp: " + timestamp);
    const Json *result = Member(record, "result", &Json::is_number_integer, "an integer");
    const Json *channels = Member(record, "channels", &Json::is_array, "an array");
    if (channels && channels->size() > kMostChannels) BadRecord(std::to_string(channels->size()) + " channels");
    Reading reading{time->time, TextMember(record, "port"), {}, result ? result->get<std::int32_t>() : 0,
                    TextMember(record, "error"), {}, LabelMember(record, "name"), LabelMember(record, "location")};
    if (channels)
        for (const Json &channel : *channels) reading.channels.push_back(ChannelOfRecord(channel));
    return reading;
}

RecordingError::RecordingError(const std::string &source, std::size_t line, const std::string &what)
    : std::runtime_error(source + " line " + std::to_string(line) + ": " + what), line_(line) {}

RecordingReader::RecordingReader(std::istream &input, std::string source) : input_(input), source_(std::move(source)) {
    std::streambuf &in = *input_.rdbuf();
    // Works on the stream buffer so that the first character of content is only looked at and
    // stays for the parser; the line breaks passed over are counted for later errors.
    for (int c = in.sgetc(); c != EOF && std::isspace(c); c = in.snextc())
        if (c == '\n') ++line_;
    json_ = in.sgetc() == '{';
    // Empty input comes this way too: ReadCsvHeader finds no row and returns, and Next() gives
    // nothing.
    if (!json_) ReadCsvHeader();
}

void RecordingReader::Fail(std::size_t line, const std::string &what) const { throw RecordingError(source_, line, what); }

const std::string &RecordingReader::IdOf(const std::string &port) {
    const auto found = ids_.find(port);
    // A port's id is worked out when its name first turns up and found here from then on.
    if (found != ids_.end()) return found->second;
    return ids_.emplace(port, PortIdFromName(port)).first->second;
}

std::optional<Reading> RecordingReader::Next() { return json_ ? NextFromJson() : NextFromCsv(); }

// RFC 4180: quoted fields may hold commas, doubled quotes and line breaks.
// Blank lines are passed over; false at the end of the input.
bool RecordingReader::NextCsvRow(CsvRow &row) {
    std::streambuf &in = *input_.rdbuf();
    row = {line_, {}};
    std::string field;
    // fieldStarted tells a blank line from a row that holds one empty quoted field.
    bool quoted = false, fieldStarted = false;
    for (int c = in.sbumpc(); c != EOF; c = in.sbumpc()) {
        const char character = static_cast<char>(c);
        if (quoted) {
            if (character != '"') {
                line_ += character == '\n' ? 1 : 0;
                field += character;
            } else if (in.sgetc() == '"') {
                field += character;
                in.sbumpc();
            } else {
                quoted = false;
            }
        } else if (character == '"') {
            quoted = fieldStarted = true;
        } else if (character == ',') {
            row.fields.push_back(std::exchange(field, {}));
            fieldStarted = true;
        } else if (character == '\n') {
            ++line_;
            if (fieldStarted || !row.fields.empty()) break;
            row.line = line_;
        } else if (character != '\r') {
            // Carriage returns outside quotes do not get here, so files with CRLF line ends give
            // the same fields.
            field += character;
            fieldStarted = true;
        }
    }
    if (quoted) Fail(row.line, "a quoted field does not end");
    // A last row without a line break still counts.
    if (!fieldStarted && row.fields.empty()) return false;
    row.fields.push_back(std::move(field));
    return true;
}

void RecordingReader::ReadCsvHeader() {
    CsvRow header;
    if (!NextCsvRow(header)) return;
    // Columns are found by name, so their order is free and others, such as value and unit, may be
    // there.
    const auto column = [&](std::string_view name) -> std::optional<std::size_t> {
        const auto found = std::ranges::find(header.fields, name);
        if (found == header.fields.end()) return std::nullopt;
        return static_cast<std::size_t>(found - header.fields.begin());
    };
    columns_ = {header.fields.size(), column("timestamp"), column("port"), column("channel"),
                column("raw"),        column("result"),    column("error")};
    if (!columns_.time || !columns_.port || !columns_.channel || !columns_.raw)
        Fail(header.line, "not a recording: the header lacks timestamp, port, channel or raw");
}

RecordingReader::RowReading RecordingReader::ReadingOfRow(const CsvRow &row) {
    // Must come before any use of field(): equal counts keep each column index within the row.
    if (row.fields.size() != columns_.count)
        Fail(row.line, std::to_string(row.fields.size()) + " fields, the header has " + std::to_string(columns_.count));
    const auto field = [&](const std::optional<std::size_t> &column) {
        return column ? std::string_view(row.fields[*column]) : std::string_view{};
    };
    const std::optional<RecordedTime> time = ParseTimestamp(field(columns_.time));
    if (!time) Fail(row.line, "not a timestamp: " + std::string(field(columns_.time)));
    // Without a result column the code is 0, a good read; an empty field in a column that exists
    // is refused.
    const std::optional<std::int32_t> result = columns_.result ? ParseInteger(field(columns_.result)) : 0;
    if (!result) Fail(row.line, "not a result code: " + std::string(field(columns_.result)));
    const std::int32_t type = ChannelTypeNamed(field(columns_.channel));
    if (type < 0) Fail(row.line, "unknown channel: " + std::string(field(columns_.channel)));
    ChannelReading channel{type, std::nullopt};
    if (const std::string_view raw = field(columns_.raw); !raw.empty()) {
        const std::optional<std::int32_t> value = ParseInteger(raw);
        channel.raw = value ? RawInRange(*value) : std::nullopt;
        if (!channel.raw) Fail(row.line, "not a raw reading: " + std::string(raw));
    }
    const std::string port(field(columns_.port));
    return {{time->time, port, IdOf(port), *result, std::string(field(columns_.error)), {channel}}, time->toTheSecond};
}

bool RecordingReader::Continues(const RowReading &row) const {
    if (!pending_) return false;
    const Reading &reading = row.reading;
    // The size limit ends a reading that is full even when the next row looks alike.
    const bool sameRead = pending_->time == reading.time && pending_->port == reading.port &&
                          pending_->result == reading.result && pending_->error == reading.error &&
                          pending_->channels.size() < kMostChannels;
    const std::int32_t type = reading.channels.front().type;
    const bool channelAgain = std::ranges::any_of(
        pending_->channels, [type](const ChannelReading &channel) { return channel.type == type; });
    // With milliseconds, equal times mean one read, even if a channel was asked for twice. To the
    // second, p at 14:03:59 followed by p at 14:03:59 is taken as two reads.
    return sameRead && !(row.toTheSecond && channelAgain);
}

std::optional<Reading> RecordingReader::NextFromCsv() {
    CsvRow row;
    while (NextCsvRow(row)) {
        RowReading next = ReadingOfRow(row);
        if (Continues(next)) {
            pending_->channels.push_back(next.reading.channels.front());
            continue;
        }
        // A row of another read completes the one held back: that one goes out and the new row
        // takes its place. At the first row nothing was held, so the loop goes on.
        std::optional<Reading> done = std::exchange(pending_, std::move(next.reading));
        if (done) return done;
    }
    // The end of the input completes the last reading; a further call finds pending_ empty and
    // gives nothing.
    return std::exchange(pending_, std::nullopt);
}

std::optional<Reading> RecordingReader::NextFromJson() {
    std::string text;
    while (std::getline(input_, text)) {
        // Keeps the number of the line just read for the errors below, while line_ moves on to the
        // next.
        const std::size_t line = line_++;
        if (IsBlank(text)) continue;
        try {
            Reading reading = ReadingOfJsonRecord(Json::parse(text));
            // The id is made from the port's name, as for csv, and not taken from the record.
            reading.portId = IdOf(reading.port);
            return reading;
        } catch (const Json::exception &error) {
            // Not parsed: a syntax error, or a number out of range.
            Fail(line, std::string("not a json object: ") + error.what());
        } catch (const JsonRecordError &error) {
            Fail(line, std::string("not a reading: ") + error.what());
        }
    }
    return std::nullopt;
}

// Each reading is handed over as soon as it is complete, so when a bad line throws, take has
// already had the ones before it.
void ReadRecording(const std::filesystem::path &path, const std::function<void(const Reading &)> &take) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error(path.string() + ": " + std::strerror(errno));
    RecordingReader recording(file, path.string());
    while (const std::optional<Reading> reading = recording.Next()) take(*reading);
}

std::vector<Reading> ReadRecording(const std::filesystem::path &path) {
    std::vector<Reading> readings;
    // Here a bad line loses the readings before it too, since the exception leaves no vector to
    // return.
    ReadRecording(path, [&readings](const Reading &reading) { readings.push_back(reading); });
    return readings;
}

// Opening happens in the initializer, outside NamingTheFile, so an error from AppendingTo passes
// on as it was thrown.
CsvRecording::CsvRecording(const std::string &path) : path_(path), output_(Output::AppendingTo(path)) {
    NamingTheFile([this] { output_.WriteHeader(OutputFormat::Csv); });
}

void CsvRecording::Write(const Reading &reading) {
    NamingTheFile([&] { output_.Write(FormatReading(OutputFormat::Csv, reading)); });
}

void CsvRecording::Close() {
    NamingTheFile([this] { output_.Close(); });
}

// Runs write and puts the path in front of an OutputError's text; other exceptions pass through
// unchanged. The header, the rows and the close go through here, so that the caller learns which
// file failed.
void CsvRecording::NamingTheFile(const std::function<void()> &write) {
    try {
        write();
    } catch (const OutputError &error) {
        throw OutputError(path_ + ": " + error.what());
    }
}

}  // namespace korvex::reader
