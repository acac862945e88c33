// check-site: every mistake of a site file at once, or what it describes.
#include <cstdio>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/report.h"
#include "reader/output_file.h"
#include "site/site_file.h"

namespace korvex::cli {

// Mistakes go out through ReportLine and the summary through standard output, so a site file with
// mistakes writes nothing to standard output.
int RunCheckSite(const std::string &path) {
    const site::SiteCheck check = site::CheckSiteFile(path);
    for (const site::SiteMistake &mistake : check.mistakes) ReportLine(site::MistakeLine(mistake));
    if (!check.mistakes.empty()) {
        ReportLine("korvex: " + std::to_string(check.mistakes.size()) + " mistake(s) in " + path);
        // A file with any mistake ends here, so check.site is used below only when the list is
        // empty.
        return kExitUsage;
    }
    const std::size_t count = check.site.loggers.size();
    std::string summary = path + ": good; " + std::to_string(count) + (count == 1 ? " logger" : " loggers");
    if (check.site.intervalSeconds) {
        char seconds[32];
        // %g drops trailing zeros: 60.0 gives "60" and 0.5 gives "0.5".
        std::snprintf(seconds, sizeof seconds, ", read every %g s", *check.site.intervalSeconds);
        summary += seconds;
    }
    // With no alarms the summary leaves them out instead of saying 0.
    if (const std::size_t alarms = check.site.Alarms().size(); alarms > 0)
        summary += ", " + std::to_string(alarms) + (alarms == 1 ? " alarm" : " alarms");
    reader::Output::StandardOutput().Write(summary + '\n');
    return kExitOk;
}

}  // namespace korvex::cli
