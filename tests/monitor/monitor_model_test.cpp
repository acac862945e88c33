// The monitor's series store and recorded files, without a window.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <stdexcept>

#include "reader/record_format.h"
#include "monitor/recording_file.h"
#include "monitor/series_store.h"

namespace {

using namespace korvex::monitor;

constexpr std::int32_t kPressure = 0, kHumidity = 5, kTemperature = 7;
const QDateTime kStart = QDateTime::fromString(QStringLiteral("2024-05-01T14:03:59+02:00"), Qt::ISODate);

LoggerRecord GoodRead(const QString &port, QDateTime time, std::int16_t pressureRaw) {
    return {time, port, 0, {}, {{kPressure, pressureRaw}, {kHumidity, 4523}, {kTemperature, 921}}};
}

LoggerRecord FailedRead(const QString &port, QDateTime time) {
    return {time, port, -21, QStringLiteral("no reply within 508 ms"),
            {{kPressure, std::nullopt}, {kHumidity, std::nullopt}, {kTemperature, std::nullopt}}};
}

QString WriteFile(const QTemporaryDir &dir, const char *name, const QByteArray &contents) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
    return path;
}

TEST(SeriesStore, GoodReadsAddPointsAndFailedReadsBreakTheLine) {
    SeriesStore store;
    store.Add(GoodRead(QStringLiteral("/dev/ttyUSB0"), kStart, 10026));
    store.Add(GoodRead(QStringLiteral("/dev/ttyUSB0"), kStart.addSecs(1), 10030));
    store.Add(FailedRead(QStringLiteral("/dev/ttyUSB0"), kStart.addSecs(2)));
    store.Add(GoodRead(QStringLiteral("/dev/ttyUSB0"), kStart.addSecs(3), 10040));

    EXPECT_EQ(store.AllSeries().size(), 3u);
    const auto points = store.Find({QStringLiteral("/dev/ttyUSB0"), kPressure})->Points();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_DOUBLE_EQ(points[0].value, 1002.6);
    EXPECT_DOUBLE_EQ(points[2].value, 1004.0);
    EXPECT_EQ(points[2].msecs - points[0].msecs, 3000);
    EXPECT_FALSE(points[1].startsSegment);
    EXPECT_TRUE(points[2].startsSegment);
    EXPECT_EQ(store.NewestMsecs(), kStart.addSecs(3).toMSecsSinceEpoch());

    store.RemovePort(QStringLiteral("/dev/ttyUSB0"));
    EXPECT_TRUE(store.AllSeries().empty());
}

TEST(SeriesStore, StaysBoundedOverADayAtOneSecondAndKeepsItsShape) {
    Series series;
    constexpr std::int64_t kDay = 24 * 3600;
    for (std::int64_t second = 0; second < 3 * kDay; ++second)
        series.Append(second * 1000, second < kDay ? 1.0 : 2.0);
    const auto points = series.Points();
    EXPECT_LE(points.size(), Series::kFullResolutionPoints + Series::kMaxAveragedPoints + 1);
    // The newest hour at full resolution, the oldest part averaged but in place.
    EXPECT_EQ(points.back().msecs, (3 * kDay - 1) * 1000);
    EXPECT_EQ(points[points.size() - 2].msecs, (3 * kDay - 2) * 1000);
    EXPECT_LT(points.front().msecs, 3600 * 1000);
    EXPECT_DOUBLE_EQ(points.front().value, 1.0);
    EXPECT_DOUBLE_EQ(points.back().value, 2.0);
    EXPECT_TRUE(std::is_sorted(points.begin(), points.end(),
                               [](const SeriesPoint &a, const SeriesPoint &b) { return a.msecs < b.msecs; }));
}

QByteArray Recorded(const QTemporaryDir &dir, const std::vector<LoggerRecord> &records) {
    const QString path = dir.filePath(QStringLiteral("recorded.csv"));
    QFile::remove(path);
    CsvRecorder recorder;
    EXPECT_EQ(recorder.Open(path), QString());
    for (const LoggerRecord &record : records) EXPECT_EQ(recorder.Write(record), QString());
    EXPECT_EQ(recorder.Close(), QString());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

const QByteArray kHeader(korvex::reader::kCsvHeader.data(), static_cast<qsizetype>(korvex::reader::kCsvHeader.size()));

TEST(Recording, TheRecorderWritesTheAgreedCsv) {
    QTemporaryDir dir;
    const QByteArray csv =
        Recorded(dir, {GoodRead(QStringLiteral("COM3,a"), kStart, 10026), FailedRead(QStringLiteral("COM4"), kStart)});
    ASSERT_TRUE(csv.startsWith(kHeader));
    // The timestamp is the machine's local time of the read, with its offset.
    const QRegularExpression timestamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d,"));
    QStringList rows = QString::fromUtf8(csv.mid(kHeader.size())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &row : rows) {
        const auto match = timestamp.match(row);
        ASSERT_TRUE(match.hasMatch()) << row.toStdString();
        EXPECT_EQ(QDateTime::fromString(match.captured().chopped(1), Qt::ISODate), kStart);
        row.remove(0, match.capturedLength());
    }
    EXPECT_EQ(rows, QStringList({QStringLiteral("\"COM3,a\",p,1002.6,mbar,10026,0,"),
                                 QStringLiteral("\"COM3,a\",RH,45.23,%,4523,0,"),
                                 QStringLiteral("\"COM3,a\",T,21.49,\u00B0C,921,0,"),
                                 QStringLiteral("COM4,p,,mbar,,-21,no reply within 508 ms"),
                                 QStringLiteral("COM4,RH,,%,,-21,no reply within 508 ms"),
                                 QStringLiteral("COM4,T,,\u00B0C,,-21,no reply within 508 ms")}));
}

TEST(Recording, CsvReadsBackAsTheRecordsWritten) {
    // Two reads within one second of the same logger stay two records.
    const std::vector<LoggerRecord> written{GoodRead(QStringLiteral("COM3,a"), kStart, 10026),
                                            GoodRead(QStringLiteral("COM3,a"), kStart, 10027),
                                            FailedRead(QStringLiteral("COM4"), kStart.addSecs(1)),
                                            GoodRead(QStringLiteral("COM4"), kStart.addSecs(2), -1)};
    QTemporaryDir dir;
    const auto read = ReadRecording(WriteFile(dir, "run.csv", Recorded(dir, written)));
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].time, written[i].time);
        EXPECT_EQ(read[i].port, written[i].port);
        EXPECT_EQ(read[i].result, written[i].result);
        EXPECT_EQ(read[i].error, written[i].error);
        ASSERT_EQ(read[i].channels.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(read[i].channels[k].type, written[i].channels[k].type);
            EXPECT_EQ(read[i].channels[k].raw, written[i].channels[k].raw);
        }
    }
}

TEST(Recording, JsonLinesAreRead) {
    QTemporaryDir dir;
    const auto read = ReadRecording(WriteFile(dir, "run.jsonl",
        R"({"timestamp":"2024-05-01T14:03:59+02:00","port":"/dev/ttyUSB0","result":0,"channels":[{"channel":"p","value":1002.6,"unit":"mbar","raw":10026},{"channel":"T,p","value":23.4,"unit":"°C","raw":234},{"channel":"AIN1","value":512,"unit":"cnts","raw":512}]})"
        "\n\n"
        R"({"timestamp":"2024-05-01T14:04:00+02:00","port":"/dev/ttyUSB0","result":-21,"error":"no reply within 508 ms","channels":[{"channel":"p","value":null,"unit":"mbar","raw":null},{"channel":"T,p","value":null,"unit":"°C","raw":null},{"channel":"AIN1","value":null,"unit":"cnts","raw":null}]})"
        "\n"));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].time, kStart);
    EXPECT_EQ(read[0].channels[1].type, 1);
    EXPECT_EQ(read[0].channels[2].raw, 512);
    EXPECT_EQ(read[1].result, -21);
    EXPECT_EQ(read[1].error, QStringLiteral("no reply within 508 ms"));
    EXPECT_FALSE(read[1].channels[0].raw.has_value());
}

TEST(Recording, FaultsNameTheFileAndLine) {
    QTemporaryDir dir;
    const struct {
        const char *name;
        QByteArray contents;
        const char *expected;
    } cases[] = {
        {"header.csv", "a,b,c\n1,2,3\n", "line 1: not a recording"},
        {"channel.csv", kHeader + "2024-05-01T14:03:59+02:00,COM1,Q,1,x,1,0,\n", "line 2: unknown channel: Q"},
        {"fields.csv", kHeader + "2024-05-01T14:03:59+02:00,COM1,p\n", "line 2: 3 fields"},
        {"time.csv", kHeader + "yesterday,COM1,p,1,mbar,10,0,\n", "line 2: not a timestamp"},
        {"raw.csv", kHeader + "2024-05-01T14:03:59+02:00,COM1,p,1,mbar,99999,0,\n", "line 2: not a raw reading"},
        {"broken.jsonl", "{\"timestamp\":\"2024-05-01T14:03:59+02:00\"}\n{oops\n", "line 2: not a json object"},
    };
    for (const auto &c : cases) {
        try {
            ReadRecording(WriteFile(dir, c.name, c.contents));
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const std::runtime_error &error) {
            EXPECT_NE(std::string(error.what()).find(c.name), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(ReadRecording(dir.filePath(QStringLiteral("missing.csv"))), std::runtime_error);
}

TEST(Recording, RecorderAppendsWithOneHeaderAndReportsWriteFailures) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    for (int run = 0; run < 2; ++run) {
        CsvRecorder recorder;
        ASSERT_EQ(recorder.Open(path), QString());
        EXPECT_EQ(recorder.Write(GoodRead(QStringLiteral("COM1"), kStart.addSecs(run), 10026)), QString());
        EXPECT_EQ(recorder.Close(), QString());
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count("timestamp,port"), 1);
    EXPECT_EQ(ReadRecording(path).size(), 2u);

    CsvRecorder full;
    EXPECT_NE(full.Open(QStringLiteral("/dev/full")), QString());  // the header cannot be written
    EXPECT_NE(CsvRecorder().Open(dir.filePath(QStringLiteral("no/such/dir.csv"))), QString());
}

}  // namespace
