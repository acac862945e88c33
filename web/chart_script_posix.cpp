/*
 * Gives the fixed system path of the chart script on POSIX, without checking that it exists.
 */
#include "web/web_server.h"

namespace korvex::web {

std::filesystem::path DefaultChartScript() { return "/usr/share/javascript/chart.js/chart.min.js"; }

}  // namespace korvex::web
