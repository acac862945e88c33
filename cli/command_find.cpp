// find: on which ports does a logger answer the preparatory request?
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/report.h"
#include "reader/output_file.h"
#include "reader/port_search.h"
#include "reader/result_text.h"

namespace korvex::cli {

int RunFind(const FindOptions &options) {
    const reader::LoggerSearch search = reader::FindLoggers(options.ports, options.all);
    // Gathers the answering ports for one write at the end, and also decides the exit status.
    std::string found;
    for (const reader::Reading &probe : search.probes) {
        if (probe.Succeeded()) found += probe.port + ": a logger answers\n";
        else ReportLine(reader::ResultReport(probe.port, probe.error, probe.result));
    }
    for (const std::string &line : search.leftAlone) ReportLine(line);
    reader::Output::StandardOutput().Write(found);
    // One answering port is enough for kExitOk, even when other probes failed; the lines in
    // leftAlone have no say in it.
    return found.empty() ? kExitFailed : kExitOk;
}

}  // namespace korvex::cli
