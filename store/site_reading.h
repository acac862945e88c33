// A reading and the site it came from, as a central store keeps it.
#pragma once

#include <string>

#include "reader/reading.h"

namespace korvex::store {

struct SiteReading {
    std::string site;  // the topic levels between the subscribed prefix and the logger's id
    reader::Reading reading;
};

}  // namespace korvex::store
