// The reading engine of korvex and the programs built on it: opens many
// loggers' ports at once, reads them all concurrently the way the demo reads
// one (preparatory request 6/3, 500 ms, value request 2/2), reopens ports
// whose line went away, and hands back one Reading per logger and read.
//
// Use:
//     korvex::reader::Reader reader({"/dev/ttyUSB0", "COM3"}, {0, 5, 7}, {.reconnect = true});
//     for (const PortEvent &event : reader.Open()) ...  // optional: the ports that did not open
//     ReadOutcome read = reader.Read();                  // readings in the order of the ports
//
// A Reader owns library slots (port i on slot i at first; ports added later
// take the lowest free slot), so there is one Reader per process at a time;
// its destructor closes the ports. Read() runs
// one thread per port and returns when every logger has been read; call it
// from one thread. The engine writes nothing to stdout or stderr: readings
// and events go to the caller, which prints them with record_format.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korvex_1.h"
#include "reader/logger_line.h"
#include "reader/reading.h"

namespace korvex::reader {

// The library's port slots, and so the most ports one Reader can serve.
inline constexpr std::size_t kSlotCount = KORVEX_SLOT_COUNT;

// Reply bytes r0 .. r6 of a reply.
using korvex::ReplyBytes;

// What happened to a port, for the caller to tell the user once.
struct PortEvent {
    enum class Kind {
        Failed,     // a read failed, the port stays open (e.g. -21: no reply); told at every read
        Lost,       // the port could not be opened, or its line went away (-10 .. -13, -20)
        Recovered,  // a lost port answers again
    };
    Kind kind;
    std::size_t portIndex;  // the port's place in the Reader's list
    std::string port;
    std::int32_t result;  // the code that failed; 0 for Recovered
    std::string error;    // the sentence; empty for Recovered
};

struct ReadOutcome {
    std::vector<Reading> readings;  // one per port, in the order of the ports, all timed alike
    std::vector<PortEvent> events;
};

struct ReaderOptions {
    // Reopen lost ports at each read until they answer again. Without it a
    // port that is lost stays closed and gives a failed reading at each read.
    bool reconnect = false;
};

class Reader {
public:
    // At most kSlotCount ports (std::invalid_argument otherwise); nothing is opened yet.
    Reader(std::vector<std::string> ports, Channels channels, ReaderOptions options = {});
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Opens every port at once (each open waits its 500 ms, all together).
    // Returns a Lost event for each port that did not open; an open that
    // fails with -2 carries the reason found on the system (missing,
    // permission, busy, not a terminal).
    std::vector<PortEvent> Open();
    bool AnyOpen() const;

    // One read of every logger, concurrently across ports. A port not opened
    // yet is opened first by the same worker, so that each logger goes
    // through opening and reading without waiting for the others; its open
    // failure is then a Lost event of this read.
    ReadOutcome Read();

    // The preparatory request alone to every open port, concurrently: a
    // reading without values per port whose result tells whether a logger answers there.
    std::vector<Reading> Probe();

    // Closes every open port; the errors of failed closes as Failed events.
    std::vector<PortEvent> Close();

    // Reads `ports` with `channels` from the next read on (a site file
    // reloaded): a port already read keeps its line, its state and its
    // slot; a new one is opened at the next read; one no longer listed is
    // closed, its failed close a Failed event. Same limits as the constructor.
    std::vector<PortEvent> SetPorts(std::vector<std::string> ports, Channels channels);

private:
    struct Port;
    void ReadPort(Port &port);
    void OpenPort(Port &port);
    static std::vector<PortEvent> ClosePort(Port &port);

    Channels channels_;
    ReaderOptions options_;
    std::vector<Port> ports_;
};

}  // namespace korvex::reader
