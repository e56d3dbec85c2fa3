# What "cmake --install" puts under the prefix on Linux. The Debian packages
# (debian/) are made from the same files.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(qnagent_layers qnagent qnagent_web qnagent_settings qnagent_outside qnagent_automation)
set(qnagent_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/qnagent)

install(TARGETS qnagent_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# One archive per layer: qnagent::qnagent links the layers below it, in
# their order, and their system libraries.
install(TARGETS ${qnagent_layers} EXPORT qnagentTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qnagent
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(EXPORT qnagentTargets NAMESPACE qnagent:: DESTINATION ${qnagent_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qnagentConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qnagentConfig.cmake INSTALL_DESTINATION ${qnagent_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qnagentConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qnagentConfig.cmake
  ${PROJECT_BINARY_DIR}/qnagentConfigVersion.cmake DESTINATION ${qnagent_cmake_dir})

# pkg-config names the layer archives in link order, then the system
# libraries they need.
set(qnagent_pc_libs "")
foreach(layer IN LISTS qnagent_layers)
  string(APPEND qnagent_pc_libs " -l${layer}")
endforeach()
# Written when installing, for the prefix of that install (--prefix or the
# configured one; DESTDIR staging keeps it): absolute, normalised folders,
# so that the flags pkg-config prints name them with no "../" to resolve.
install(CODE "
  set(qnagent_pc_template \"${PROJECT_SOURCE_DIR}/cmake/qnagent.pc.in\")
  set(qnagent_pc_folder \"${PROJECT_BINARY_DIR}/pkgconfig\")
  set(qnagent_pc_libs \"${qnagent_pc_libs}\")
  set(qnagent_libdir \"${CMAKE_INSTALL_LIBDIR}\")
  set(qnagent_includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")")
install(CODE [[
  # A relative --prefix is taken from the working folder, as the install
  # itself takes it.
  get_filename_component(qnagent_pc_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  # A folder under the prefix is written relative to it, as pkg-config
  # files usually are; an absolute one as it stands.
  foreach(dir IN ITEMS libdir includedir)
    cmake_path(SET folder NORMALIZE "${qnagent_${dir}}")
    string(REGEX REPLACE "(.)/+$" "\\1" folder "${folder}")
    if(IS_ABSOLUTE "${folder}")
      set(qnagent_pc_${dir} "${folder}")
    else()
      set(qnagent_pc_${dir} "\${prefix}/${folder}")
    endif()
  endforeach()
  # Installs into other prefixes may run at the same time from one build
  # folder (the tests do): each prefix writes its file in a folder of its own.
  string(SHA256 qnagent_pc_id "$ENV{DESTDIR}|${qnagent_pc_prefix}")
  set(qnagent_pc_file "${qnagent_pc_folder}/${qnagent_pc_id}/qnagent.pc")
  configure_file("${qnagent_pc_template}" "${qnagent_pc_file}" @ONLY)
  cmake_path(ABSOLUTE_PATH qnagent_libdir BASE_DIRECTORY "${qnagent_pc_prefix}" NORMALIZE)
  file(INSTALL "${qnagent_pc_file}" DESTINATION "${qnagent_libdir}/pkgconfig")
]])

# The man page carries the package's version in its footer.
configure_file(${PROJECT_SOURCE_DIR}/doc/qnagent.1 ${PROJECT_BINARY_DIR}/man/qnagent.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/man/qnagent.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completions/qnagent.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME qnagent)
install(FILES ${PROJECT_SOURCE_DIR}/completions/_qnagent
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
