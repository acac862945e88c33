// `build/bench/forward_bench [LOGGERS [HOURS [SECONDS]]]`: the backlog of
// `korvex watch --mqtt --store` after an outage. A store is filled with
// HOURS (default 24) of LOGGERS (default 8) loggers read every 2 s, each
// reading's json line kept in the outbox as watch keeps it; then a
// publisher against a mosquitto on loopback drains it: for SECONDS
// (default 20) at the default backlog rate, then the rest as fast as it
// goes. Prints the fill, the bytes an unsent reading takes, and both rates.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "mqtt/mqtt_publisher.h"
#include "reader/record_format.h"
#include "store/outbox.h"
#include "store/store.h"
#include "tests/mqtt/broker.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using korvex::store::Store;

// Sets both the spacing of the stored readings and the number of reads that fill the given hours.
constexpr auto kReadInterval = 2s;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Values change with time so that payloads are not all alike. The step is the time in units of 2
// s, modulo 100: it grows by one per read and wraps after 100 reads. At the fill's start it is 0,
// giving raw values 10026, 4523 and 921; 50 reads later they are 10076, 4473 and 971.
std::vector<korvex::reader::Reading> ReadAt(korvex::reader::ReadingTime time, int loggers) {
    std::vector<korvex::reader::Reading> read;
    for (int logger = 0; logger < loggers; ++logger) {
        korvex::reader::Reading reading;
        reading.time = time;
        reading.port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285B" + std::to_string(logger) + "-if00-port0";
        reading.portId = reading.port.substr(std::string("/dev/serial/by-id/").size());
        const auto step = static_cast<std::int16_t>(time.time_since_epoch().count() / 2000 % 100);
        reading.channels = {{0, static_cast<std::int16_t>(10026 + step)}, {5, static_cast<std::int16_t>(4523 - step)},
                            {7, static_cast<std::int16_t>(921 + step)}};
        read.push_back(std::move(reading));
    }
    return read;
}

// One message is stored per reading, so this also counts readings not yet sent.
std::int64_t Unsent(Store &store) { return store.Summarize().unsentMessages; }

// Drains until nothing is left or `limit` has passed; returns the readings sent.
std::int64_t Drain(Store &store, const korvex::testing::Broker &broker, double rate, std::chrono::seconds limit) {
    korvex::mqtt::PublisherSettings settings;
    settings.broker = korvex::mqtt::ParseBrokerUrl(broker.Url("site"));
    settings.clientId = "forward-bench";
    settings.outbox = store.OpenOutbox();
    settings.backlogRate = rate;
    // Counted before the publisher exists, so whatever it sends while connecting is included in
    // the result.
    const std::int64_t before = Unsent(store);
    korvex::mqtt::Publisher publisher(settings, [](const std::string &line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    // The time limit starts after this wait, so a slow connection does not shorten the drain.
    publisher.AwaitFirstConnection(10s);
    const auto until = Clock::now() + limit;
    while (Clock::now() < until && Unsent(store) > 0) std::this_thread::sleep_for(200ms);
    // Stopped before the last count, so that sending no longer changes it.
    publisher.Stop(0ms);
    return before - Unsent(store);
}

}  // namespace

int main(int argc, char **argv) {
    const int loggers = argc > 1 ? std::atoi(argv[1]) : 8;
    const int hours = argc > 2 ? std::atoi(argv[2]) : 24;
    const auto measured = std::chrono::seconds(argc > 3 ? std::atoi(argv[3]) : 20);
    korvex::testing::TempDir dir;
    const std::filesystem::path file = dir.Path() / "site.db";
    korvex::testing::Broker broker;
    Store store(file, Store::Mode::Write);

    const auto filling = Clock::now();
    // A fixed start gives the same readings and payloads on each run.
    const korvex::reader::ReadingTime start{std::chrono::milliseconds(1'797'000'000'000)};
    // 24 h at 2 s are 43,200 reads, which for 8 loggers makes 345,600 readings.
    const auto reads = std::chrono::hours(hours) / kReadInterval;
    std::size_t payloadBytes = 0;
    for (std::int64_t i = 0; i < reads; ++i) {
        const auto read = ReadAt(start + i * kReadInterval, loggers);
        std::vector<korvex::mqtt::Message> messages;
        for (const auto &reading : read) {
            std::string line = korvex::reader::FormatReading(korvex::reader::OutputFormat::Json, reading);
            // Cuts the record's last character, so the size counted next is that of the payload as
            // queued.
            line.pop_back();
            payloadBytes += line.size();
            messages.push_back({"site/" + reading.portId, std::move(line)});
        }
        // Readings and their messages go in together, one call per read, as watch would store
        // them.
        store.AppendKept(read, messages);
    }
    // Taken from the store, not from the loop, and used as the divisor for the averages below. It
    // must be read before the first drain starts to lower it.
    const std::int64_t kept = Unsent(store);
    std::printf("filled %lld readings (%d loggers, %d h at 2 s) in %.1f s; payload %.0f bytes on average\n",
                static_cast<long long>(kept), loggers, hours, SecondsSince(filling),
                static_cast<double>(payloadBytes) / static_cast<double>(kept));

    // A backlog smaller than the rate allows for in this time ends the drain early, while the
    // printed rate still divides by the full time.
    const std::int64_t atDefault = Drain(store, broker, korvex::mqtt::kDefaultBacklogRate, measured);
    std::printf("at the default rate (%zu a second): %lld readings in %lld s, %.0f a second\n",
                korvex::mqtt::kDefaultBacklogRate, static_cast<long long>(atDefault),
                static_cast<long long>(measured.count()), static_cast<double>(atDefault) / static_cast<double>(measured.count()));

    const auto draining = Clock::now();
    // A rate of 1e9 is far beyond what the connection can carry, so the broker and the store set
    // the pace. The hour is an upper bound; the drain ends once nothing is left.
    const std::int64_t rest = Drain(store, broker, 1e9, std::chrono::hours(1));
    // Includes connecting and up to 200 ms of polling after the last message.
    const double seconds = SecondsSince(draining);
    std::printf("unbounded: the other %lld readings in %.1f s, %.0f a second (the whole backlog at the default rate: %.0f min)\n",
                static_cast<long long>(rest), seconds, static_cast<double>(rest) / seconds,
                static_cast<double>(kept) / static_cast<double>(korvex::mqtt::kDefaultBacklogRate) / 60);
    korvex::store::Connection check(file, false);
    // Deleting rows leaves SQLite's emptied pages on its free list, so their number times the page
    // size is the room the messages took: 1,000 pages of 4,096 bytes are 4,096,000 bytes. Pages
    // still partly in use are not counted.
    const std::int64_t freed = check.PragmaInt("freelist_count") * check.PragmaInt("page_size");
    std::printf("the outbox took %.0f bytes per unsent reading (pages freed once sent)\n",
                static_cast<double>(freed) / static_cast<double>(kept));
    // Messages left after both drains make the program exit with 1, so a script can tell an
    // incomplete run.
    return Unsent(store) == 0 ? 0 : 1;
}
