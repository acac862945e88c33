# Writes OUTPUT, a C++ source that holds each of FILES as a string, for
# web/page_assets.h. Run at build time, so that an edited page is rebuilt.
set(delimiter "korvex_page")
set(entries "")
foreach(file IN LISTS FILES)
  file(READ ${file} content)
  string(FIND "${content}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the string delimiter ${delimiter}")
  endif()
  get_filename_component(name ${file} NAME)
  string(APPEND entries "    {\"${name}\", R\"${delimiter}(${content})${delimiter}\"},\n")
endforeach()
file(WRITE ${OUTPUT} "// Generated from web/page/ by web/embed_page.cmake.
#include \"web/page_assets.h\"

namespace korvex::web {

const std::map<std::string_view, std::string_view> &PageAssets() {
    static const std::map<std::string_view, std::string_view> assets{
${entries}    };
    return assets;
}

}  // namespace korvex::web
")
