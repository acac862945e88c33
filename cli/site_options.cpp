/*
 * Merges a checked site file into the command's options and then uses the result to label what the
 * reader produces. LoadSite gives the site, and ApplySite fills options.loggers with one entry per
 * port in port order. The other functions read that list, NameReadings and NameEvents by position,
 * so ApplySite must run before them and again whenever the ports change.
 */
#include "cli/site_options.h"

#include <algorithm>

#include "reader/port_id.h"
#include "reader/record_format.h"

namespace korvex::cli {

site::SiteCheck LoadSite(const std::string &path) {
    site::SiteCheck check = site::CheckSiteFile(path);
    if (check.mistakes.empty()) return check;
    std::vector<std::string> lines;
    for (const site::SiteMistake &mistake : check.mistakes) lines.push_back(site::MistakeLine(mistake));
    throw SiteFileError(std::move(lines));
}

void ApplySite(const site::Site &site, ReadOptions &options) {
    // Ports and channels are taken together: ports given on the command line also keep the
    // channels already in the options.
    if (!options.portsGiven) {
        options.target.ports = site.Ports();
        // Every logger of a site reads the same channels (the site's checker sees to it).
        options.target.channels = site.loggers.front().channels;
    }
    if (!options.intervalGiven && site.intervalSeconds) options.intervalSeconds = *site.intervalSeconds;
    // Rebuilt from scratch, so that applying a reloaded site leaves no entry of the old one
    // behind.
    options.loggers.clear();
    for (const std::string &port : options.target.ports) {
        const std::string id = reader::PortId(port);
        // Ports are compared by PortId and not by their text, so two spellings with the same id
        // match. A port the site lacks still gets an entry, with only its port filled in, because
        // a skipped one would shift every later logger against its reading.
        const auto known = std::ranges::find_if(
            site.loggers, [&id](const site::SiteLogger &logger) { return reader::PortId(logger.port) == id; });
        options.loggers.push_back(known != site.loggers.end() ? *known : site::SiteLogger{.name = {}, .port = port, .location = {}, .channels = {}, .calibrations = {}, .alarms = {}});
    }
}

// Reading i belongs to logger i; the loop stops at the shorter list, and readings beyond it stay
// as they were. A channel whose type has no calibration in the site keeps the one it came with.
void NameReadings(const ReadOptions &options, std::vector<reader::Reading> &readings) {
    for (std::size_t i = 0; i < readings.size() && i < options.loggers.size(); ++i) {
        const site::SiteLogger &logger = options.loggers[i];
        readings[i].name = logger.name;
        readings[i].location = logger.location;
        for (reader::ChannelReading &channel : readings[i].channels)
            if (const auto calibration = logger.calibrations.find(channel.type); calibration != logger.calibrations.end())
                channel.calibration = calibration->second;
    }
}

std::vector<alarm::Rule> AlarmRules(const ReadOptions &options) {
    std::vector<alarm::Rule> rules;
    for (const site::SiteLogger &logger : options.loggers)
        rules.insert(rules.end(), logger.alarms.begin(), logger.alarms.end());
    return rules;
}

// Loggers without a name are left out, and emplace keeps the first name if a port comes twice.
std::map<std::string, std::string> NamesByPort(const ReadOptions &options) {
    std::map<std::string, std::string> names;
    for (const site::SiteLogger &logger : options.loggers)
        if (!logger.name.empty()) names.emplace(logger.port, logger.name);
    return names;
}

// Replaces the event's port text, so read the bare port before this call if it is needed. An event
// whose index lies beyond the loggers is left alone.
void NameEvents(const ReadOptions &options, std::vector<reader::PortEvent> &events) {
    for (reader::PortEvent &event : events)
        if (event.portIndex < options.loggers.size())
            event.port = reader::LoggerText(event.port, options.loggers[event.portIndex].name);
}

}  // namespace korvex::cli
