/*
 * Runs one command from the argument list and turns its outcome into an exit status. The standard
 * streams are guarded first, then the user's decimal separator is noted, and only then are the
 * arguments parsed and handed to the matching command. Parsing and running share one try block, so
 * a failure in either becomes lines through ReportLine and kExitUsage or kExitFailed.
 */
#include "cli/command_line.h"

#include <clocale>

#include "cli/collect_command_line.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/platform.h"
#include "cli/report.h"
#include "cli/store_command_line.h"
#include "reader/output_file.h"

namespace korvex::cli {
namespace {

// Text output follows the user's locale as the demo does; everything else,
// the argument parser included, keeps the C locale's point.
std::string AdoptUserLocale() {
    std::setlocale(LC_ALL, "");
    // Copied into a string before the next setlocale, which may overwrite what localeconv points
    // to.
    std::string separator = std::localeconv()->decimal_point;
    // Only the number category goes back to C. Where the user's locale has a decimal comma, "," is
    // returned while printf still writes "0.5".
    std::setlocale(LC_NUMERIC, "C");
    return separator;
}

int Run(const Options &options, const std::string &decimalSeparator) {
    switch (options.command) {
        case Command::Read: return RunReads(options.read, decimalSeparator);
        // The stop handlers go in before the ports are opened, since RunReads asks for a stop
        // right after opening them.
        case Command::Watch: InstallStopHandlers(); return RunReads(options.read, decimalSeparator);
        case Command::Serve:
            InstallStopHandlers();
            if (options.read.target.ports.empty()) return RunStoreServe(options.read);
            return RunReads(options.read, decimalSeparator);
        case Command::Find: return RunFind(options.find);
        case Command::Wake: return RunWake(options.port);
        case Command::TxRx: return RunTxRx(options.txrx);
        case Command::Ports: return RunPorts(options.portsFormat);
        case Command::Version: return RunVersion();
        case Command::CheckSite: return RunCheckSite(options.siteFile);
        case Command::Store: return RunStoreCommand(*options.storeCommands);
        case Command::Collect: return RunCollectCommand(*options.collectCommand);
        case Command::Help: reader::Output::StandardOutput().Write(options.helpText); return kExitOk;
    }
    // Reached only when the command matches none of the cases.
    return kExitUsage;
}

}  // namespace

int RunCommandLine(int argc, char **argv) {
    GuardStandardStreams();
    const std::string decimalSeparator = AdoptUserLocale();
    try {
        return Run(ParseOptions(argc, argv), decimalSeparator);
    } catch (const UsageError &error) {
        // One line naming what is wrong, one pointing to the help.
        ReportLine(std::string("korvex: ") + error.what());
        ReportLine("Try '" + error.helpCommand + " --help' for more.");
        return kExitUsage;
    } catch (const SiteFileError &error) {
        for (const std::string &mistake : error.mistakes) ReportLine(mistake);
        ReportLine("korvex: the site file has mistakes; nothing was read");
        return kExitUsage;
    } catch (const reader::OutputError &error) {
        ReportLine(std::string("korvex: cannot write output: ") + error.what());
        return kExitFailed;
    } catch (const std::runtime_error &error) {
        // Handlers are tried from the top, so this general one stays last; placed earlier it would
        // catch any type above that derives from it.
        ReportLine(std::string("korvex: ") + error.what());
        return kExitFailed;
    }
}

}  // namespace korvex::cli
