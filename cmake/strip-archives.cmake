# Run by CPack on its staging folder before the .deb is made. The program's
# debug information goes to the -dbgsym package; the static archives lose
# theirs, as Debian's packaging strips them (strip --strip-debug keeps every
# symbol a link needs).
file(GLOB_RECURSE archives "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.a")
foreach(archive IN LISTS archives)
  execute_process(
    COMMAND "${CPACK_QNAGENT_STRIP}" --strip-debug --remove-section=.comment
            --remove-section=.note --enable-deterministic-archives "${archive}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "strip failed on ${archive}")
  endif()
endforeach()
