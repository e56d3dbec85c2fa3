# What "cmake --install" puts under the prefix on Linux, and the .deb that
# "cpack -G DEB" makes from the same files.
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
# Found from the file's own place, so that any --prefix works.
file(RELATIVE_PATH qnagent_pc_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/qnagent.pc.in ${PROJECT_BINARY_DIR}/qnagent.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qnagent.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/doc/qnagent.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completions/qnagent.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME qnagent)
install(FILES ${PROJECT_SOURCE_DIR}/completions/_qnagent
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qnagent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "qnagent maintainers <maintainers@qnagent.example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "single sign-on login and form posts from the command line, and their C++ library")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The program's shared libraries, as dpkg-shlibdeps finds them; the headers
# and archives need the development packages to build against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libsecret is loaded when there, for the keyring; without it the key goes
# to a private file.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsecret-1-0")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libcurl4-openssl-dev, libidn2-dev, libssl-dev, pkg-config")
# Installed files as Debian ships them: the program stripped, its debug
# information in qnagent-dbgsym (a .ddeb beside the .deb, found by build id),
# the archives without debug sections. A build without debug information
# (Release) makes no .ddeb; its program is stripped of its symbol table all
# the same.
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
else()
  set(CPACK_STRIP_FILES ON)
endif()
set(CPACK_QNAGENT_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/strip-archives.cmake")
include(CPack)
