// What watch and serve take from a site file (--site).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cli/options.h"
#include "reader/reader.h"
#include "site/site_file.h"

namespace korvex::cli {

// Reads and checks the site file at `path`; throws SiteFileError with every
// mistake when it has any.
site::SiteCheck LoadSite(const std::string &path);

// Takes from `site` what the command line left open: the ports with their
// channels unless options.portsGiven, the interval unless
// options.intervalGiven. Every port, whichever gave it, gets the name,
// location and calibration the site has for it.
void ApplySite(const site::Site &site, ReadOptions &options);

// Names, places and calibrates the readings of one read after options.loggers
// (one per port, in order).
void NameReadings(const ReadOptions &options, std::vector<reader::Reading> &readings);

// The alarm rules of options.loggers, in their order.
std::vector<alarm::Rule> AlarmRules(const ReadOptions &options);

// The name of each port that has one.
std::map<std::string, std::string> NamesByPort(const ReadOptions &options);

// Names the ports of `events` after options.loggers, as their lines show them.
void NameEvents(const ReadOptions &options, std::vector<reader::PortEvent> &events);

}  // namespace korvex::cli
