// A reading and the site it came from, as a central store keeps it.
#pragma once

#include <string>

#include "reader/reading.h"

namespace korvex::store {

struct SiteReading {
    std::string site;  // the topic levels between the subscribed prefix and the logger's id
    reader::Reading reading;
};

// How a central store names a site's logger wherever loggers of many sites
// are shown together: "plant-a:/dev/ttyUSB0" and "plant-a/pts_3". A port id
// is topic-safe, so the first '/' of such an id ends the site.
inline constexpr char kSitePortSeparator = ':';
inline constexpr char kSiteIdSeparator = '/';
inline std::string SitePort(const std::string &site, const std::string &port) { return site + kSitePortSeparator + port; }
inline std::string SitePortId(const std::string &site, const std::string &portId) {
    return site + kSiteIdSeparator + portId;
}

}  // namespace korvex::store
