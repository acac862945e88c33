/*
 * Reads a whole recording into memory as LoggerRecords, and appends such records to a csv. The
 * first non-blank character picks the reader: '{' means json lines with one record each, anything
 * else a csv whose consecutive rows are folded back into records. Parsing throws at the first
 * fault, whereas the recorder hands failures back as text. For writing, a record is converted to
 * the engine's own type, with raw values packed into reply bytes, and Open must have succeeded
 * before Write is called.
 */
#include "monitor/recording_file.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <stdexcept>
#include <utility>

#include "monitor/channel_display.h"
#include "reader/reader_platform.h"
#include "reader/record_format.h"

namespace korvex::monitor {
namespace {

// A read asks for three channels, so a record spans three rows of a csv.
constexpr std::size_t kChannelsPerRead = 3;

[[noreturn]] void Fail(const QString &path, int line, const QString &what) {
    throw std::runtime_error(QStringLiteral("%1 line %2: %3").arg(path).arg(line).arg(what).toStdString());
}

struct CsvRow {
    int line;  // where it starts, counting from 1
    QStringList fields;
};

// RFC 4180: quoted fields may hold commas, doubled quotes and line breaks.
std::vector<CsvRow> CsvRowsOf(const QString &text) {
    std::vector<CsvRow> rows;
    CsvRow row{1, {}};
    QString field;
    bool quoted = false, fieldStarted = false;
    int line = 1;
    auto endRow = [&] {
        // A blank line yields no row, so neither does a final line break. After "a," the field
        // counts as started, so the empty last field is kept.
        if (fieldStarted || !row.fields.isEmpty()) {
            row.fields.append(field);
            rows.push_back(row);
        }
        // The caller has already advanced the line count, so this is the line the next row starts
        // on.
        row = {line, {}};
        field.clear();
        fieldStarted = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Looks one character ahead to tell a doubled quote from a closing one: "a""b" in
            // quotes gives a"b, and the second quote is skipped.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                // Breaks inside quotes count too, or errors in later rows would name the wrong
                // line.
                if (c == QLatin1Char('\n')) ++line;
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            // Marking the field as started keeps a row that holds just an empty quoted field.
            quoted = fieldStarted = true;
        } else if (c == QLatin1Char(',')) {
            row.fields.append(field);
            field.clear();
            fieldStarted = true;
        } else if (c == QLatin1Char('\n')) {
            ++line;
            endRow();
        } else if (c != QLatin1Char('\r')) {
            // Carriage returns outside quotes are dropped, so CRLF files read like LF ones.
            field += c;
            fieldStarted = true;
        }
    }
    // The last row may end without a line break.
    endRow();
    return rows;
}

QDateTime ParseTime(const QString &text, const QString &path, int line) {
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid()) Fail(path, line, QStringLiteral("not a timestamp: %1").arg(text));
    return time;
}

std::int32_t ParseChannel(const QString &name, const QString &path, int line) {
    const auto type = ChannelTypeOfName(name);
    if (!type) Fail(path, line, QStringLiteral("unknown channel: %1").arg(name));
    return *type;
}

// Columns are found by header name, so their order is free and extra ones are ignored. The result
// and error columns are optional; an empty file gives no records.
std::vector<LoggerRecord> RecordsFromCsv(const QString &text, const QString &path) {
    const std::vector<CsvRow> rows = CsvRowsOf(text);
    if (rows.empty()) return {};
    const QStringList &header = rows.front().fields;
    const auto column = [&](const char *name) { return header.indexOf(QLatin1String(name)); };
    const qsizetype timeColumn = column("timestamp"), portColumn = column("port"), channelColumn = column("channel"),
                    rawColumn = column("raw"), resultColumn = column("result"), errorColumn = column("error");
    if (timeColumn < 0 || portColumn < 0 || channelColumn < 0 || rawColumn < 0)
        Fail(path, 1, QStringLiteral("not a recording: the header lacks timestamp, port, channel or raw"));

    std::vector<LoggerRecord> records;
    for (auto row = rows.begin() + 1; row != rows.end(); ++row) {
        // Equal field counts are what keep the column indexes below within the row.
        if (row->fields.size() != header.size())
            Fail(path, row->line, QStringLiteral("%1 fields, the header has %2").arg(row->fields.size()).arg(header.size()));
        const auto field = [&](qsizetype index) { return index < 0 ? QString() : row->fields[index]; };
        bool ok = true;
        // Without a result column each row counts as 0, but an empty cell in an existing column is
        // refused.
        const std::int32_t result = resultColumn < 0 ? 0 : field(resultColumn).toInt(&ok);
        if (!ok) Fail(path, row->line, QStringLiteral("not a result code: %1").arg(field(resultColumn)));
        ChannelSample sample{ParseChannel(field(channelColumn), path, row->line), std::nullopt};
        // An empty cell leaves the sample without a value, which is not the same as a raw 0.
        if (!field(rawColumn).isEmpty()) {
            const int raw = field(rawColumn).toInt(&ok);
            if (!ok || raw < INT16_MIN || raw > INT16_MAX)
                Fail(path, row->line, QStringLiteral("not a raw reading: %1").arg(field(rawColumn)));
            sample.raw = static_cast<std::int16_t>(raw);
        }
        const QDateTime time = ParseTime(field(timeColumn), path, row->line);
        // A row joins the record before it while time, port and result match and that record has
        // room. The size limit separates two reads stamped with the same time: six matching rows
        // become two records of three channels.
        const bool continuesRecord = !records.empty() && records.back().time == time &&
                                     records.back().port == field(portColumn) && records.back().result == result &&
                                     records.back().channels.size() < kChannelsPerRead;
        // The error text is taken from the first row of a record; later rows' texts are not
        // compared.
        if (!continuesRecord) records.push_back({time, field(portColumn), result, field(errorColumn), {}});
        records.back().channels.push_back(sample);
    }
    return records;
}

LoggerRecord RecordFromJson(const QByteArray &line, const QString &path, int lineNumber) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // Valid json that is not an object, such as an array, is refused here too.
    if (!document.isObject()) Fail(path, lineNumber, QStringLiteral("not a json object: %1").arg(error.errorString()));
    const QJsonObject object = document.object();
    // A missing port or error becomes empty text and a missing result 0, but a missing timestamp
    // fails, since empty text is no valid time.
    LoggerRecord record{ParseTime(object.value(QLatin1String("timestamp")).toString(), path, lineNumber),
                        object.value(QLatin1String("port")).toString(),
                        object.value(QLatin1String("result")).toInt(0),
                        object.value(QLatin1String("error")).toString(),
                        {}};
    for (const QJsonValue channel : object.value(QLatin1String("channels")).toArray()) {
        const QJsonObject fields = channel.toObject();
        ChannelSample sample{ParseChannel(fields.value(QLatin1String("channel")).toString(), path, lineNumber),
                             std::nullopt};
        // A null or absent raw leaves the sample without a value.
        if (const QJsonValue raw = fields.value(QLatin1String("raw")); raw.isDouble())
            sample.raw = static_cast<std::int16_t>(raw.toInt());
        record.channels.push_back(sample);
    }
    return record;
}

std::vector<LoggerRecord> RecordsFromJsonLines(const QByteArray &contents, const QString &path) {
    std::vector<LoggerRecord> records;
    int lineNumber = 0;
    for (const QByteArray &line : contents.split('\n')) {
        // Counted before blank lines are skipped, so that errors name the line as an editor shows
        // it.
        ++lineNumber;
        if (!line.trimmed().isEmpty()) records.push_back(RecordFromJson(line, path, lineNumber));
    }
    return records;
}

// The engine's record of a read, for its csv formatting.
reader::Record ReaderRecord(const LoggerRecord &record) {
    reader::Record converted;
    converted.timestamp = reader::LocalTimestamp(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(record.time.toMSecsSinceEpoch())));
    converted.port = record.port.toStdString();
    converted.result = record.result;
    converted.error = record.error.toStdString();
    for (std::size_t k = 0; k < record.channels.size(); ++k) {
        const ChannelSample &channel = record.channels[k];
        converted.channels.push_back(channel.type);
        // Going through the unsigned type keeps the two's complement bits: -2 is 0xFFFE and is
        // stored as FE, FF. Channel k starts at byte 1 + 2k, so the second channel fills bytes 3
        // and 4 and byte 0 is left alone.
        const auto bits = static_cast<std::uint16_t>(channel.raw.value_or(0));
        converted.reply[1 + 2 * k] = static_cast<std::uint8_t>(bits & 0xFF);  // low byte first
        converted.reply[2 + 2 * k] = static_cast<std::uint8_t>(bits >> 8);
    }
    return converted;
}

}  // namespace

// Throws with the path and the system's reason when the file cannot be opened.
std::vector<LoggerRecord> ReadRecording(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
    const QByteArray contents = file.readAll();
    if (contents.trimmed().startsWith('{')) return RecordsFromJsonLines(contents, path);
    return RecordsFromCsv(QString::fromUtf8(contents), path);
}

QString CsvRecorder::Open(const QString &path) {
    Close();
    path_ = path;
    try {
        output_.emplace(reader::Output::AppendingTo(path.toStdString()));
    } catch (const reader::OutputError &error) {
        return QString::fromUtf8(error.what());  // names the file itself
    }
    try {
        output_->WriteHeader(reader::OutputFormat::Csv);
    } catch (const reader::OutputError &error) {
        // Drops the output, so that IsOpen is false after a header that could not be written.
        output_.reset();
        return Failure(error);
    }
    return {};
}

// Dereferences output_ unchecked, so the recorder must be open. A failed write leaves it open;
// closing is up to the caller.
QString CsvRecorder::Write(const LoggerRecord &record) {
    try {
        output_->Write(reader::FormatRecord(reader::OutputFormat::Csv, ReaderRecord(record)));
    } catch (const reader::OutputError &error) {
        return Failure(error);
    }
    return {};
}

QString CsvRecorder::Close() {
    if (!output_) return {};
    // Emptied before closing, so the recorder counts as closed even if Close fails, and a second
    // call returns empty text.
    std::optional<reader::Output> closing = std::exchange(output_, std::nullopt);
    try {
        closing->Close();
    } catch (const reader::OutputError &error) {
        return Failure(error);
    }
    return {};
}

QString CsvRecorder::Failure(const reader::OutputError &error) const {
    return QStringLiteral("%1: %2").arg(path_, QString::fromUtf8(error.what()));
}

}  // namespace korvex::monitor
