# find_package(korvex_1) gives the imported target korvex::korvex_1.
include("${CMAKE_CURRENT_LIST_DIR}/korvex_1-targets.cmake")
