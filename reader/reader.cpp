/*
 * Reads many loggers at once, one library slot per port, and tells what changed as events. Open,
 * Read and Probe run one task per port; each task works on its own Port or result entry, so they
 * share no lock. Results are gathered afterwards in list order. A Port remembers its last failure
 * between reads, so that a closed port can still give a reading that says why. SetPorts swaps the
 * list while keeping the lines that stay.
 */
#include "reader/reader.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "korvex_1.h"
#include "reader/reader_platform.h"
#include "reader/result_text.h"

namespace korvex::reader {

// A port's state between reads; touched by its own worker only during a read.
struct Reader::Port {
    Port(LoggerLine logger, std::size_t place) : line(std::move(logger)), index(place) {}

    LoggerLine line;
    std::size_t index;   // the place in the list, which a reload may change
    bool tried = false;  // an open was attempted
    bool lost = false;   // reported lost, not yet reported recovered
    std::int32_t failure = KORVEX_OK;  // the last failure and its sentence
    std::string failureSentence;
    Reading reading;
    std::vector<PortEvent> events;

    void Report(PortEvent::Kind kind, std::int32_t result, std::string error) {
        events.push_back({kind, index, line.Port(), result, std::move(error)});
    }
    // A failed open or exchange: told once while the port is lost, at every read while it stays open.
    void Fail(std::int32_t result, std::string sentence) {
        // A line that goes away is told as Lost once, and failed reopenings after that are silent
        // until a read succeeds. A failure that leaves the line open, on a port not lost, is told
        // as Failed at each read.
        if (!lost) Report(line.IsOpen() ? PortEvent::Kind::Failed : PortEvent::Kind::Lost, result, sentence);
        lost = lost || !line.IsOpen();
        // Stored even when no event is sent: readings of the closed port carry it.
        failure = result;
        failureSentence = std::move(sentence);
    }
};

namespace {

void CheckPortCount(std::size_t count) {
    if (count > kSlotCount)
        throw std::invalid_argument("at most " + std::to_string(kSlotCount) + " ports, one library slot each");
}

// The lowest slot that no port of `lists` holds.
template <typename... Lists>
std::int32_t FreeSlot(const Lists &...lists) {
    // With slots 0 and 2 held the result is 1; with none free it would be kSlotCount, which is no
    // valid slot. A port present in two lists does no harm, as its slot is just marked twice.
    std::vector<bool> taken(kSlotCount);
    const auto take = [&taken](const auto &ports) {
        for (const auto &port : ports) taken[static_cast<std::size_t>(port.line.Slot())] = true;
    };
    (take(lists), ...);
    return static_cast<std::int32_t>(std::ranges::find(taken, false) - taken.begin());
}

}  // namespace

Reader::Reader(std::vector<std::string> ports, Channels channels, ReaderOptions options)
    : channels_(std::move(channels)), options_(options) {
    CheckChannels(channels_);
    CheckPortCount(ports.size());
    ports_.reserve(ports.size());
    // Slot and place start out equal; they can part after SetPorts, which keeps a line's slot but
    // renumbers its place.
    for (std::string &name : ports)
        ports_.emplace_back(LoggerLine(std::move(name), static_cast<std::int32_t>(ports_.size())), ports_.size());
}

Reader::~Reader() { Close(); }

void Reader::OpenPort(Port &port) {
    const std::int32_t result = port.line.Open();
    // Set after a failed open too, so that without the reconnect option ReadPort does not try
    // again.
    port.tried = true;
    if (!port.line.IsOpen()) port.Fail(result, OpenFailureSentence(port.line.Port(), result, port.line.LastOpenTook()));
}

std::vector<PortEvent> Reader::Open() {
    RunConcurrently(ports_.size(), [this](std::size_t i) {
        // Dropped here because the events of an earlier call were already handed out, and a port
        // that is open adds none.
        ports_[i].events.clear();
        if (!ports_[i].line.IsOpen()) OpenPort(ports_[i]);
    });
    std::vector<PortEvent> events;
    for (Port &port : ports_) events.insert(events.end(), port.events.begin(), port.events.end());
    return events;
}

bool Reader::AnyOpen() const {
    return std::ranges::any_of(ports_, [](const Port &port) { return port.line.IsOpen(); });
}

void Reader::ReadPort(Port &port) {
    port.events.clear();
    // Without reconnect a read opens only a port that was never tried, such as one newly added by
    // SetPorts.
    if (!port.line.IsOpen() && (options_.reconnect || !port.tried)) OpenPort(port);
    if (!port.line.IsOpen()) {
        port.reading = port.line.WithoutValues(channels_, port.failure, port.failureSentence);
        return;
    }
    port.reading = *port.line.Read(channels_);  // the default pause is never cut short
    if (!port.reading.Succeeded()) {
        port.Fail(port.reading.result, port.reading.error);
        return;
    }
    // Recovery is told after a successful read, not after the open alone: a port may open while
    // its logger stays silent.
    if (port.lost) port.Report(PortEvent::Kind::Recovered, KORVEX_OK, {});
    port.lost = false;
}

ReadOutcome Reader::Read() {
    RunConcurrently(ports_.size(), [this](std::size_t i) { ReadPort(ports_[i]); });
    const ReadingTime time = ReadingTimeNow();
    ReadOutcome outcome;
    outcome.readings.reserve(ports_.size());
    for (Port &port : ports_) {
        // All readings of one round get the same time, taken after the concurrent reads; it
        // replaces the time each line noted for itself.
        port.reading.time = time;
        outcome.readings.push_back(std::move(port.reading));
        outcome.events.insert(outcome.events.end(), port.events.begin(), port.events.end());
    }
    return outcome;
}

// Call Open first, since a closed port is not opened here but answers with its stored failure.
// Port states stay as they are: no events, no closing, and a failed probe is not remembered.
std::vector<Reading> Reader::Probe() {
    std::vector<Reading> readings(ports_.size());
    RunConcurrently(ports_.size(), [this, &readings](std::size_t i) {
        const Port &port = ports_[i];
        if (!port.line.IsOpen()) {
            readings[i] = port.line.WithoutValues(channels_, port.failure, port.failureSentence);
            return;
        }
        const std::int32_t result = port.line.Probe();
        readings[i] = port.line.WithoutValues(
            channels_, result, result == KORVEX_OK ? std::string() : std::string(ResultSentence(LibraryCall::TxRx, result)));
    });
    return readings;
}

std::vector<PortEvent> Reader::ClosePort(Port &port) {
    // Uses the port's current place, so in SetPorts the events of removed ports carry their old
    // index.
    if (const std::int32_t result = port.line.Close(); result != KORVEX_OK)
        return {{PortEvent::Kind::Failed, port.index, port.line.Port(), result,
                 std::string(ResultSentence(LibraryCall::Close, result))}};
    return {};
}

std::vector<PortEvent> Reader::Close() {
    std::vector<PortEvent> events;
    for (Port &port : ports_) std::ranges::move(ClosePort(port), std::back_inserter(events));
    return events;
}

std::vector<PortEvent> Reader::SetPorts(std::vector<std::string> ports, Channels channels) {
    // Both checks come before any change, so a refused list or channel set leaves the reader as it
    // was.
    CheckChannels(channels);
    CheckPortCount(ports.size());
    channels_ = std::move(channels);
    // Lines no longer listed are closed first, so that new ones may take their slots.
    std::vector<PortEvent> events;
    std::erase_if(ports_, [&](Port &port) {
        if (std::ranges::find(ports, port.line.Port()) != ports.end()) return false;
        std::ranges::move(ClosePort(port), std::back_inserter(events));
        return true;
    });
    // Ports are matched by exact name. From A, B, C on slots 0, 1, 2 to the list C, D: A and B are
    // closed, C keeps slot 2 and its state but moves to place 0, and D gets slot 0 and place 1. D
    // is not opened here; the next Open or Read does that.
    std::vector<Port> listed;
    listed.reserve(ports.size());
    for (std::string &name : ports) {
        const auto old = std::ranges::find_if(ports_, [&name](const Port &port) { return port.line.Port() == name; });
        if (old != ports_.end()) listed.push_back(std::move(*old));  // its slot stays taken in ports_ meanwhile
        else listed.emplace_back(LoggerLine(std::move(name), FreeSlot(ports_, listed)), 0);
        // Gives kept and new ports alike their place; the 0 passed for a new one is only a
        // placeholder.
        listed.back().index = listed.size() - 1;
    }
    ports_ = std::move(listed);
    return events;
}

}  // namespace korvex::reader
