# Windows finds a DLL beside the program that needs it, and the test dialog
# loads the link library by its SONAME from beside itself: after each build of
# `program`, put a copy of `library` there under the name a loader asks for
# (korvex_1.dll; libkorvex_1.so.1 rather than the fully versioned file).
function(korvex_copy_library_beside program library)
  add_dependencies(${program} ${library})
  if(WIN32)
    set(name $<TARGET_FILE_NAME:${library}>)
  else()
    set(name $<TARGET_SONAME_FILE_NAME:${library}>)
  endif()
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${library}> $<TARGET_FILE_DIR:${program}>/${name})
endfunction()
