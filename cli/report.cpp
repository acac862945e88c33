/*
 * Words port events and writes lines to stderr, with ReportLine as the one way out: ReportNow puts
 * the current local time in front, and ReportEvents puts its caller's prefix before the sentence
 * from EventLine.
 */
#include "cli/report.h"

#include <chrono>
#include <cstdio>

#include "reader/reader_platform.h"
#include "reader/result_text.h"

namespace korvex::cli {

// stderr is unbuffered: each line goes out whole and at once.
void ReportLine(const std::string &line) { std::fputs((line + '\n').c_str(), stderr); }

void ReportNow(const std::string &line) {
    ReportLine(reader::LocalTimestamp(std::chrono::system_clock::now()) + " korvex: " + line);
}

std::string EventLine(const reader::PortEvent &event, bool retrying) {
    using Kind = reader::PortEvent::Kind;
    switch (event.kind) {
        case Kind::Failed: return reader::ResultReport(event.port, event.error, event.result);
        // Differs from Failed only in its ending, which tells the user that reading goes on.
        // Recovered uses neither the error nor the result.
        case Kind::Lost:
            return reader::ResultReport(event.port, event.error, event.result) +
                   (retrying ? "; trying again at every read" : "");
        case Kind::Recovered: return event.port + ": answers again";
    }
    return {};
}

void ReportEvents(const std::vector<reader::PortEvent> &events, const std::string &prefix, bool retrying) {
    for (const reader::PortEvent &event : events) ReportLine(prefix + EventLine(event, retrying));
}

}  // namespace korvex::cli
