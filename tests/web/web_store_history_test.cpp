// /api/history from a store: readings written through store::Store (whose
// writer stays open, as under korvex serve --store), asked for over real
// HTTP from a WebServer in this process.
#include <gtest/gtest.h>

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "reader/record_format.h"
#include "store/store.h"
#include "web/web_server.h"

namespace {

using namespace std::chrono_literals;
using korvex::reader::Reading;
using Json = nlohmann::json;

constexpr std::int32_t kP = 0;
// 2026-01-01 00:00:00 UTC
const korvex::reader::ReadingTime kStart{std::chrono::milliseconds(1'767'225'600'000)};

// Reads of /dev/pts_1 every 20 s over two minutes, the second one failed,
// and one read of /dev/pts_2.
std::vector<Reading> Reads() {
    std::vector<Reading> reads;
    for (int i = 0; i < 5; ++i) {
        const std::int16_t raw = static_cast<std::int16_t>(10010 + i);
        if (i == 1) reads.push_back({kStart + i * 20s, "/dev/pts_1", "id_1", -21, "no reply within 508 ms", {{kP, std::nullopt}}});
        else reads.push_back({kStart + i * 20s, "/dev/pts_1", "id_1", 0, "", {{kP, raw}}});
    }
    reads.push_back({kStart + 30s, "/dev/pts_2", "id_2", 0, "", {{kP, 10100}}});
    return reads;
}

class StoreHistory : public ::testing::Test {
protected:
    StoreHistory()
        : file_(std::filesystem::temp_directory_path() / ("web_store_history_" + std::to_string(getpid()) + ".db")),
          writer_(file_, korvex::store::Store::Mode::Write),
          server_(Settings(file_), [](const std::string &) {}),
          client_("127.0.0.1", server_.Address().port) {
        for (const Reading &read : reads_) writer_.Append(std::vector{read});
    }
    ~StoreHistory() override {
        for (const char *suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file_.string() + suffix);
    }

    static korvex::web::ServerSettings Settings(const std::filesystem::path &store) {
        korvex::web::ServerSettings settings;
        settings.listen = {"127.0.0.1", 0};
        settings.store = store;
        return settings;
    }

    Json History(const std::string &query) {
        const auto answer = client_.Get("/api/history?" + query);
        if (!answer || answer->status != 200) {
            ADD_FAILURE() << query << ": " << (answer ? answer->body : "no answer");
            return Json::array();
        }
        EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
        return Json::parse(answer->body);
    }

    // The records of `read --format json` for reads_[indices...].
    Json ReadRecords(std::initializer_list<std::size_t> indices) const {
        Json records = Json::array();
        for (const std::size_t i : indices)
            records.push_back(Json::parse(korvex::reader::FormatReading(korvex::reader::OutputFormat::Json, reads_[i])));
        return records;
    }

    const std::vector<Reading> reads_ = Reads();
    std::filesystem::path file_;
    korvex::store::Store writer_;
    korvex::web::WebServer server_;
    httplib::Client client_;
};

TEST_F(StoreHistory, RawReadingsAreTheRecordsOfReadFailedOnesIncluded) {
    EXPECT_EQ(History("resolution=raw&port=/dev/pts_1"), ReadRecords({0, 1, 2, 3, 4}));
    EXPECT_EQ(History("resolution=raw&port=id_2"), ReadRecords({5}));
    EXPECT_EQ(History("resolution=raw&port=/dev/pts_1&port=/dev/pts_2").size(), 6u);
    EXPECT_EQ(History("resolution=raw").size(), 6u) << "all loggers without a port";
}

TEST_F(StoreHistory, FromAndToSelectTheSpan) {
    EXPECT_EQ(History("resolution=raw&port=/dev/pts_1&from=2026-01-01T00:00:20Z&to=2026-01-01T01:00:40%2B01:00"),
              ReadRecords({1}));
    EXPECT_EQ(History("resolution=raw&port=/dev/pts_1&from=2026-01-01T00:01Z"), ReadRecords({3, 4}));
    EXPECT_EQ(History("resolution=raw&to=2025-12-31Z"), Json::array());
}

TEST_F(StoreHistory, MinuteRollupsAreTheRecordsOfHistory) {
    const Json rollups = History("resolution=1m&port=/dev/pts_1");
    ASSERT_EQ(rollups.size(), 2u) << rollups;
    const struct {
        int reads, failed;
        double min, max;
    } expected[] = {{2, 1, 1001.0, 1001.2}, {2, 0, 1001.3, 1001.4}};
    for (std::size_t i = 0; i < 2; ++i) {
        const Json &rollup = rollups[i];
        EXPECT_EQ(rollup["port"], "/dev/pts_1");
        EXPECT_EQ(rollup["reads"], expected[i].reads) << rollup;
        EXPECT_EQ(rollup["failed"], expected[i].failed) << rollup;
        ASSERT_EQ(rollup["channels"].size(), 1u) << rollup;
        const Json &channel = rollup["channels"][0];
        EXPECT_EQ(channel["channel"], "p");
        EXPECT_EQ(channel["unit"], "mbar");
        EXPECT_DOUBLE_EQ(channel["min"].get<double>(), expected[i].min) << rollup;
        EXPECT_DOUBLE_EQ(channel["max"].get<double>(), expected[i].max) << rollup;
    }
    EXPECT_EQ(History("resolution=1h&port=/dev/pts_1")[0]["reads"], 4);
}

TEST_F(StoreHistory, BadParametersAre400WithoutRepeatingThem) {
    for (const std::string query : {"resolution=5m", "resolution=%3Cscript%3E", "from=%3Cscript%3E", "to=yesterday",
                                    "from=2026-13-01"}) {
        const auto answer = client_.Get("/api/history?" + query);
        ASSERT_TRUE(answer) << query;
        EXPECT_EQ(answer->status, 400) << query;
        EXPECT_EQ(answer->get_header_value("Content-Type"), "text/plain; charset=utf-8") << query;
        EXPECT_EQ(answer->body.find("script"), std::string::npos) << answer->body;
        EXPECT_EQ(answer->body.find("yesterday"), std::string::npos) << answer->body;
        EXPECT_EQ(std::count(answer->body.begin(), answer->body.end(), '\n'), 1) << answer->body;
    }
}

}  // namespace
