# qnagent_split_debug_info(TARGET): outside Debug builds the file users copy
# carries no debug information; it moves into FILE.debug beside it, which a
# .gnu_debuglink section names so that gdb and objdump find it again.
function(qnagent_split_debug_info target)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    return()
  endif()
  set(file $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --strip-unneeded --add-gnu-debuglink=${file}.debug
      ${file}
    COMMENT "Moving the debug information of ${target} into its .debug file"
    VERBATIM)
endfunction()
