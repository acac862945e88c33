# A header-only library from the build machine when its package is not
# found: the cross toolchain's find root hides the build machine's headers,
# yet a header-only library serves a cross build as well. Just the library's
# own folder goes on the include path, so that the build machine's other
# headers never shadow the target's.
#   korvex_header_only(CLI11::CLI11 CLI/CLI.hpp)
function(korvex_header_only target header)
  string(MAKE_C_IDENTIFIER ${target} name)
  find_path(KORVEX_${name}_INCLUDE_DIR ${header} NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  get_filename_component(folder ${header} DIRECTORY)
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${name}_include)
  file(MAKE_DIRECTORY ${include})
  file(CREATE_LINK ${KORVEX_${name}_INCLUDE_DIR}/${folder} ${include}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED)
  target_include_directories(${target} INTERFACE ${include})
endfunction()
