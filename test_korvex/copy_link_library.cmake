# Programs that load the link library at run time look for it next to
# themselves first: put a copy there after each build of `target`.
function(korvex_copy_link_library_beside target)
  add_dependencies(${target} korvex_1)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:korvex_1>
            $<TARGET_FILE_DIR:${target}>/$<TARGET_SONAME_FILE_NAME:korvex_1>)
endfunction()
