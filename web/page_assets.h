// The page's own files (web/page/), built into the program.
#pragma once

#include <map>
#include <string_view>

namespace korvex::web {

// File name (index.html, app.js, style.css) to content.
const std::map<std::string_view, std::string_view> &PageAssets();

}  // namespace korvex::web
