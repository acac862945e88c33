// korvex serve --store without ports: the page of a central PostgreSQL store
// that holds several sites with the same port names, in a real browser, a
// PostgreSQL server restarted under it, and a SQLite store shown the same way.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

#include "pgstore/pg_store.h"
#include "protocol/channel_types.h"
#include "store/store.h"
#include "tests/collect/postgres.h"
#include "tests/web/serve_support.h"

namespace {

using namespace korvex::testing;
using korvex::reader::Reading;
using korvex::store::SiteReading;
using nlohmann::json;

// Sorted as the page sorts them; one holds markup, which must stay text.
const std::vector<std::string> kSites{"<i>depot</i>", "berlin/lab", "hamburg"};
// Every site gets both of these names, so a port alone does not tell a logger apart and only site
// and port together do: 3 sites times 2 ports makes 6 loggers.
const std::vector<std::string> kPorts{"/dev/ttyUSB0", "/dev/ttyUSB1"};
// Matched to kPorts by index, so the two lists must keep the same length and order.
const std::vector<std::string> kPortIds{"usb-0", "usb-1"};
// With kReads this spans half an hour: the oldest read is 30 minutes old, the latest one minute.
constexpr auto kReadEvery = 1min;
constexpr int kReads = 30;
// The result code given to a failed reading; ReadingOf uses 0 for a good one.
constexpr std::int32_t kNoReply = -21;

// A pressure of its own for every site's logger, so that a mix-up shows:
// 1000.0 + 10 per site + 1 per port at the latest read, within 0.5 before.
double Pressure(std::size_t site, std::size_t port) { return 1000.0 + 10.0 * site + port; }
// Less than half the 1 mbar step between two ports, so the loggers' ranges never meet: port 0 of
// the first site stays within 999.6 to 1000.4, port 1 within 1000.6 to 1001.4.
constexpr double kSwingMbar = 0.4;

// Undoes a channel's scaling: subtracts the offset, divides by the factor and rounds. With a
// factor of 0.1 and no offset, 1000.4 becomes 10004; a plain cast could cut a quotient just below
// that to 10003. The type must be one FindChannelType knows, as the pointer is used unchecked, and
// the result must fit 16 bits.
std::optional<std::int16_t> Raw(std::int32_t type, double value) {
    const korvex::ChannelType &channel = *korvex::FindChannelType(type);
    return static_cast<std::int16_t>(std::lround((value - static_cast<double>(channel.offset)) /
                                                 static_cast<double>(channel.factor)));
}

// Reads the clock on each call, so readings made in a loop are a minute apart only to within the
// time the loop takes.
korvex::reader::ReadingTime Ago(std::chrono::milliseconds ago) {
    return korvex::reader::ReadingTime{std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()) -
                                       ago};
}

// `read` counts back from the latest, 1.
SiteReading ReadingOf(std::size_t site, std::size_t port, korvex::reader::ReadingTime time, int read = 1,
                      bool failed = false) {
    // Zero at read 1, so the latest reading holds exactly Pressure(site, port), which the checks
    // of the cards rely on.
    const double swing = std::sin((read - 1) / 3.0);
    Reading reading{time, kPorts[port], kPortIds[port], 0, "",
                    {{0, Raw(0, Pressure(site, port) + kSwingMbar * swing)}, {7, Raw(7, 21.5 + 0.7 * site + 0.3 * swing)}}};
    if (failed) {
        // A failed reading still lists its channels but gives them no raw value, so there is no
        // pressure to show for it.
        reading.result = kNoReply;
        reading.error = "no reply within 508 ms";
        for (auto &channel : reading.channels) channel.raw.reset();
    }
    return {kSites[site], reading};
}

// Half an hour of every site's loggers; the last read of the last logger failed.
void FillCentralStore(const PostgresCluster &postgres) {
    std::vector<SiteReading> readings;
    for (std::size_t site = 0; site < kSites.size(); ++site)
        for (std::size_t port = 0; port < kPorts.size(); ++port)
            for (int read = kReads; read > 0; --read) {
                // True once in the whole fill: read 1 of hamburg's /dev/ttyUSB1. Being that
                // logger's newest reading, it decides the state of its card.
                const bool last = read == 1 && site + 1 == kSites.size() && port + 1 == kPorts.size();
                // The read number counts down, so each logger's readings go in from the oldest to
                // the newest.
                readings.push_back(ReadingOf(site, port, Ago(read * kReadEvery), read, last));
            }
    // The writer is a temporary and is gone at the end of this statement, before a test starts
    // serve on the same store.
    korvex::pgstore::PgStore(postgres.Url(), PostgresCluster::kPassword, korvex::pgstore::PgStore::Mode::Write)
        .Append(readings);
}

// The time in UTC, cut to whole seconds, with the offset written out as +00:00.
std::string Iso(korvex::reader::ReadingTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // The text takes 25 characters and its terminator, so 32 is enough.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
    return text;
}

// As the page shows a pressure: one decimal and the unit.
std::string PressureText(double mbar) {
    char text[32];
    // The gap is a no-break space, as on the page; with an ordinary space the comparison with the
    // card's text would fail.
    std::snprintf(text, sizeof text, "%.1f\u00a0mbar", mbar);
    return text;
}

// Reads a file under /proc byte by byte, because cmdline and environ separate their entries with
// NUL bytes and a read as a C string would stop at the first. A file that cannot be opened gives
// an empty string.
std::string ProcessText(pid_t pid, const std::string &file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What the page shows: each site's heading and its cards' headings, states and pressures.
json Shown(Browser &browser) {
    // The markup count is the number of elements inside the heading: 0 when <i>depot</i> was put
    // in as text, 1 if the browser had parsed it. The optional chaining lets a card without a
    // pressure through instead of ending the script with an error.
    return browser.Script(R"(
        return [...document.querySelectorAll('#loggers > .site')].map((site) => ({
            site: site.querySelector('.site-name').textContent,
            markup: site.querySelector('.site-name').children.length,
            cards: [...site.querySelectorAll('.card')].map((card) => ({
                port: card.querySelector('.port').textContent, state: card.dataset.state,
                p: card.querySelector('dd[data-channel="p"]')?.textContent}))}));)");
}

// A central store already filled, for the tests that run serve on it. The members are built before
// SetUp runs, so the server is there to be filled; a Serve made in a test body is a local and goes
// before the server and the directory it uses.
class ServeSites : public ::testing::Test {
protected:
    void SetUp() override { FillCentralStore(postgres_); }

    // Starts serve with no ports, so what it shows comes from the store alone. The password goes
    // in by file, which keeps it off the command line that the first test searches.
    Serve ServeStore(const std::vector<std::string> &more = {}) {
        std::vector<std::string> args{"--store", postgres_.Url(), "--store-password-file",
                                      postgres_.PasswordFile().string(), "--interval", "1"};
        args.insert(args.end(), more.begin(), more.end());
        return Serve(dir_, {}, args);
    }

    TempDir dir_;
    PostgresCluster postgres_;
};

TEST_F(ServeSites, ThePageShowsEverySiteWithItsLoggersAndChartsKeepSitesApart) {
    Serve serve = ServeStore();
    Browser browser(dir_, "en-GB");
    browser.Resize(1280, 1250);
    browser.Open(serve.Url());

    json shown;
    // Leaves the last answer in shown, both for the failure message and for the checks after the
    // wait, which index into it without asking for its size again.
    const auto allShown = [&] {
        shown = Shown(browser);
        if (shown.size() != kSites.size()) return false;
        for (const json &site : shown)
            if (site["cards"].size() != kPorts.size()) return false;
        return true;
    };
    ASSERT_TRUE(WaitFor(allShown, 15s)) << shown.dump() << serve.Err();
    // Compares by position, so the page must list sites and ports in the order of kSites and
    // kPorts.
    for (std::size_t site = 0; site < kSites.size(); ++site) {
        EXPECT_EQ(shown[site]["site"], kSites[site]) << shown.dump();
        EXPECT_EQ(shown[site]["markup"], 0) << "a site's name is text";
        for (std::size_t port = 0; port < kPorts.size(); ++port) {
            const json &card = shown[site]["cards"][port];
            EXPECT_EQ(card["port"], kPorts[port]) << shown.dump();
            // The same logger whose latest read FillCentralStore made fail.
            const bool failed = site + 1 == kSites.size() && port + 1 == kPorts.size();
            EXPECT_EQ(card["state"], failed ? "not answering" : "reading") << shown.dump();
            if (!failed) {
                // For the second site's second port this is 1000 + 10 + 1, shown as 1011.0 mbar.
                EXPECT_EQ(card["p"], PressureText(Pressure(site, port))) << shown.dump();
            }
        }
    }
    // The span choice comes with the store behind the page: six hours of every site's loggers.
    ASSERT_TRUE(WaitFor([&] { return browser.Script("return !document.getElementById('span').hidden;") == true; }, 10s));
    // Setting a value from a script fires no change event, so the script sends the one a user's
    // choice would cause.
    browser.Script("const choice = document.getElementById('span'); choice.value = '1';"
                   "choice.dispatchEvent(new Event('change'));");
    EXPECT_TRUE(WaitFor(
        [&] {
            // Three datasets for each logger, its lowest, highest and mean values: 3 times 3 sites
            // times 2 ports is 18.
            return browser.Script("const c = Chart.getChart(document.querySelector('.chart[data-unit=\"mbar\"] canvas'));"
                                  "return c.data.datasets.length;") == 3 * kSites.size() * kPorts.size();
        },
        10s));
    browser.Screenshot(KORVEX_SCREENSHOT_DIR "/korvex_serve_sites.png");

    // A logger of one site charts that site's points only, though every site has its port.
    const std::string query = "/api/chart?port=" + std::string("hamburg/") + kPortIds[0] + "&from=" +
                              Iso(Ago(2 * kReads * kReadEvery)) + "&to=" + Iso(Ago(0ms)) + "&columns=100";
    // The query asks for the last 60 minutes, twice what the store holds, in 100 columns of 36
    // seconds each. The logger goes by site and port id here, while the answer names it by site,
    // colon and port.
    const Answer chart = HttpGet(serve.Port(), query);
    ASSERT_EQ(chart.status, 200) << chart.body;
    const json answer = json::parse(chart.body);
    ASSERT_EQ(answer["loggers"].size(), 1u) << chart.body;
    EXPECT_EQ(answer["loggers"][0]["port"], "hamburg:" + kPorts[0]);
    const json &pressure = answer["loggers"][0]["channels"][0];
    // Half the reads is a loose lower bound; without it an empty list would pass the loop below.
    EXPECT_GE(pressure["mean"].size(), static_cast<std::size_t>(kReads) / 2) << chart.body;
    // Allows 1019.5 to 1020.5. The nearest other logger, hamburg's second port, never goes below
    // 1020.6, so a point of another logger would fall outside.
    for (const json &mean : pressure["mean"]) EXPECT_NEAR(mean.get<double>(), Pressure(2, 0), kSwingMbar + 0.1) << chart.body;

    // The readings, the events and the metrics carry the site as it is.
    const json readings = json::parse(HttpGet(serve.Port(), "/api/readings").body);
    // One reading for each logger, its latest, not the 180 in the store.
    ASSERT_EQ(readings.size(), kSites.size() * kPorts.size());
    EXPECT_EQ(readings[0]["site"], kSites[0]);
    EXPECT_NE(HttpGet(serve.Port(), "/metrics").body.find("berlin/lab:/dev/ttyUSB1"), std::string::npos);

    // The password shows nowhere: not in ps, the environment, stderr, the page or the API.
    const std::string password = PostgresCluster::kPassword;
    // The process is looked at while it runs, since its entries in /proc go when it ends.
    for (const std::string &seen :
         {ProcessText(serve.Program().Pid(), "cmdline"), ProcessText(serve.Program().Pid(), "environ"), serve.Err(),
          browser.Script("return document.documentElement.outerHTML;").get<std::string>(), readings.dump(),
          HttpGet(serve.Port(), "/metrics").body})
        EXPECT_EQ(seen.find(password), std::string::npos) << seen;
}

TEST_F(ServeSites, APostgresRestartIsRiddenOutAndThePageSaysSoMeanwhile) {
    Serve serve = ServeStore();
    Browser browser(dir_, "en-GB");
    browser.Open(serve.Url());
    // Gives an empty string while the element is hidden, so text left in it from an earlier
    // problem does not count.
    const auto problemShown = [&] {
        return browser.Script("const p = document.getElementById('store-problem'); return p.hidden ? '' : p.textContent;");
    };
    // The page must have worked once before the server stops, or the message could come from the
    // start instead of the outage.
    ASSERT_TRUE(WaitFor([&] { return Shown(browser).size() == kSites.size(); }, 15s)) << serve.Err();
    EXPECT_EQ(problemShown(), "");

    postgres_.Stop();
    json problem;
    // The assignment inside the condition keeps the very text that ended the wait for the check
    // below.
    EXPECT_TRUE(WaitFor([&] { return (problem = problemShown()) != ""; }, 15s));
    EXPECT_NE(problem.get<std::string>().find("cannot read the store"), std::string::npos) << problem;
    EXPECT_FALSE(serve.Program().Ended()) << serve.Err();

    postgres_.Start();
    // A read that came in meanwhile shows in its site's card.
    korvex::pgstore::PgStore(postgres_.Url(), PostgresCluster::kPassword, korvex::pgstore::PgStore::Mode::Write)
        .Append({ReadingOf(2, 1, Ago(0ms))});
    // Time for serve to connect again by itself: neither it nor the page is restarted.
    EXPECT_TRUE(WaitFor([&] { return problemShown() == ""; }, 15s)) << serve.Err();
    // Hamburg's second logger was the one not answering, so this state can only come from the
    // reading appended after the restart, not from what the page showed before.
    EXPECT_TRUE(WaitFor([&] { return Shown(browser)[2]["cards"][1]["state"] == "reading"; }, 15s)) << Shown(browser);
    EXPECT_EQ(Shown(browser)[2]["cards"][1]["p"], PressureText(Pressure(2, 1)));
    EXPECT_EQ(serve.Err().find(PostgresCluster::kPassword), std::string::npos) << serve.Err();
}

// korvex serve ARGS... that must end at once: its exit status and what it said.
struct Refused {
    int status;
    std::string said;
};
// Waits for the program to end, so the arguments must be ones that serve refuses. Each run writes
// to the same two files, so the text is read before the next one starts.
Refused RunServe(const TempDir &dir, const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    std::vector<std::string> command{KORVEX_PROGRAM, "serve", "--listen", "127.0.0.1:0"};
    command.insert(command.end(), args.begin(), args.end());
    Process serve(command, dir.Path() / "refused.out", dir.Path() / "refused.err", env);
    const int status = serve.Wait();
    return {status, FileText(dir.Path() / "refused.err")};
}

TEST_F(ServeSites, AStoreThatCannotBeUsedAtTheStartEndsServeWithASentence) {
    dir_.Write("wrong", "not-the-password\n");
    const std::string closedUrl = "postgresql://korvex@127.0.0.1:1/korvex";
    // Status 1 stands for a store that cannot be used, 2 for arguments that do not go together,
    // here a port and a central store. The sentence need only occur somewhere in what serve said.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string sentence;
    } cases[] = {
        {{"--store", postgres_.Url(), "--store-password-file", (dir_.Path() / "wrong").string()}, {}, 1,
         "password authentication failed"},
        {{"--store", postgres_.Url()}, {"PGPASSWORD=not-the-password"}, 1, "password authentication failed"},
        {{"--store", closedUrl}, {"PGPASSWORD=" + std::string(PostgresCluster::kPassword)}, 1, "refused"},
        {{"/dev/ttyUSB0", "--store", postgres_.Url()}, {}, 2, "korvex collect writes it"},
        {{"--store", postgres_.Url() + "?password=x"}, {}, 1, "holds a password"},
    };
    for (const auto &one : cases) {
        const Refused refused = RunServe(dir_, one.args, one.env);
        EXPECT_EQ(refused.status, one.status) << refused.said;
        EXPECT_NE(refused.said.find(one.sentence), std::string::npos) << refused.said;
        // Serve must give up before it announces an address, and it must not repeat the password
        // it was given.
        EXPECT_EQ(refused.said.find("serving on"), std::string::npos) << refused.said;
        EXPECT_EQ(refused.said.find("not-the-password"), std::string::npos) << refused.said;
    }
}

// The same page of a SQLite store that a watch writes: one group, no heading.
TEST(ServeAStoreFile, ShowsItsLoggersWithoutPortsAndWithoutSiteHeadings) {
    TempDir dir;
    const std::filesystem::path file = dir.Path() / "readings.db";
    {
        // The inner block closes the writer before serve opens the file.
        korvex::store::Store store(file, korvex::store::Store::Mode::Write);
        for (int read = kReads; read > 0; --read) {
            std::vector<Reading> readings;
            for (std::size_t port = 0; port < kPorts.size(); ++port)
                readings.push_back(ReadingOf(0, port, Ago(read * kReadEvery), read).reading);
            // One append for each round of reads, holding both ports, with the site left out.
            store.Append(readings);
        }
    }
    Serve serve(dir, {}, {"--store", file.string(), "--interval", "1"});
    Browser browser(dir, "en-GB");
    browser.Open(serve.Url());
    json cards;
    EXPECT_TRUE(WaitFor(
        [&] {
            // Takes only cards directly under the list; cards inside a site's group would not
            // match. Comparing the whole list also checks the count and the order.
            cards = browser.Script("return [...document.querySelectorAll('#loggers > .card .port')].map((h) => h.textContent);");
            return cards == json(kPorts);
        },
        15s))
        << cards << serve.Err();
    EXPECT_EQ(browser.Script("return document.querySelectorAll('.site').length;"), 0);
    // The key is missing altogether, not present with an empty value.
    EXPECT_EQ(json::parse(HttpGet(serve.Port(), "/api/readings").body)[0].count("site"), 0u);
}

}  // namespace
