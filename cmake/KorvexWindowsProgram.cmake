# A windowed Windows program: no console, an application manifest (common
# controls 6, per-monitor DPI awareness, asInvoker), the program icon, and
# version information from the project's version.
function(korvex_windows_program program description)
  set(KORVEX_PROGRAM ${program})
  set(KORVEX_DESCRIPTION ${description})
  set(KORVEX_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest)
  set(KORVEX_ICON ${PROJECT_SOURCE_DIR}/packaging/windows/korvex.ico)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${program}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
  target_sources(${program} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${KORVEX_MANIFEST};${KORVEX_ICON}")
  target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${program} PROPERTIES WIN32_EXECUTABLE ON)
endfunction()
