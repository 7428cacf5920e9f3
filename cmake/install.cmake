# Installation: the library with its headers (under include/brevlink, in
# their subsystem folders, so that includes read as in the source tree), the
# brevlink tool and brevlink-sim, a CMake package (find_package(Brevlink),
# target Brevlink::brevlink) and a pkg-config file (brevlink.pc).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(BREVLINK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Brevlink)

install(TARGETS brevlink EXPORT BrevlinkTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(dir shell image protocol autoerrors internal transfer serial discovery component link)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brevlink/${dir}
    FILES_MATCHING PATTERN "*.h")
endforeach()
foreach(tool brevlink_tool brevlink-sim)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The documents beside the tool (the tool's messages refer to them), and the
# man page, generated from the tool's --help texts.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/brevlink)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/brevlink FILES_MATCHING PATTERN "*.md")
if(TARGET brevlink_tool AND NOT WIN32)  # the man page is made by running the tool here
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/brevlink.1
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:brevlink_tool> -DVERSION=${PROJECT_VERSION}
      -DREADME=${PROJECT_SOURCE_DIR}/README.md -DOUT=${PROJECT_BINARY_DIR}/brevlink.1
      -P ${CMAKE_CURRENT_LIST_DIR}/man_page.cmake
    DEPENDS brevlink_tool ${CMAKE_CURRENT_LIST_DIR}/man_page.cmake ${PROJECT_SOURCE_DIR}/README.md
    COMMENT "Man page brevlink(1) from the --help texts")
  add_custom_target(brevlink_man ALL DEPENDS ${PROJECT_BINARY_DIR}/brevlink.1)
  install(FILES ${PROJECT_BINARY_DIR}/brevlink.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
if(TARGET brevlink-sim)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/brevlink-sim.1
    COMMAND ${CMAKE_COMMAND} -DSIM=$<TARGET_FILE:brevlink-sim> -DVERSION=${PROJECT_VERSION}
      -DOUT=${PROJECT_BINARY_DIR}/brevlink-sim.1 -P ${CMAKE_CURRENT_LIST_DIR}/sim_man_page.cmake
    DEPENDS brevlink-sim ${CMAKE_CURRENT_LIST_DIR}/sim_man_page.cmake
    COMMENT "Man page brevlink-sim(1) from its --help text")
  add_custom_target(brevlink_sim_man ALL DEPENDS ${PROJECT_BINARY_DIR}/brevlink-sim.1)
  install(FILES ${PROJECT_BINARY_DIR}/brevlink-sim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/cli/completion/brevlink.bash
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME brevlink)

install(EXPORT BrevlinkTargets NAMESPACE Brevlink:: DESTINATION ${BREVLINK_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/BrevlinkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/BrevlinkConfig.cmake INSTALL_DESTINATION ${BREVLINK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/BrevlinkConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/BrevlinkConfig.cmake ${PROJECT_BINARY_DIR}/BrevlinkConfigVersion.cmake
  DESTINATION ${BREVLINK_CMAKE_DIR})

# pkg-config: the prefix is computed from the file's own place, so the
# installed tree can be moved ("lib/pkgconfig" is two levels below it,
# "lib/x86_64-linux-gnu/pkgconfig" three).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(BREVLINK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  string(REGEX REPLACE "[^/]+" ".." _brevlink_pc_up "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  set(BREVLINK_PC_PREFIX "\${pcfiledir}/${_brevlink_pc_up}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/brevlink.pc.in ${PROJECT_BINARY_DIR}/brevlink.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/brevlink.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The example host, built with the project, run against the simulator.
if(BREVLINK_TESTS AND TARGET brevlink-sim AND TARGET brevlink-host-example)
  add_test(NAME example_host
    COMMAND sh ${PROJECT_SOURCE_DIR}/examples/run_example.sh $<TARGET_FILE:brevlink-host-example>
      $<TARGET_FILE:brevlink-sim>)
  set_tests_properties(example_host PROPERTIES TIMEOUT 60)
  add_test(NAME example_link
    COMMAND sh ${PROJECT_SOURCE_DIR}/examples/run_example.sh $<TARGET_FILE:brevlink-link-example>
      $<TARGET_FILE:brevlink-sim>)
  set_tests_properties(example_link PROPERTIES TIMEOUT 60)
endif()

# The installed tree works for a host: examples/ configured and built against
# it (through the CMake package and through pkg-config), then run on the
# simulator.
if(BREVLINK_TESTS AND TARGET brevlink-sim AND TARGET brevlink-host-example)
  set(_brevlink_san_flags "")
  if(BREVLINK_SANITIZE STREQUAL "thread")
    set(_brevlink_san_flags "-fsanitize=thread")
  elseif(BREVLINK_SANITIZE)
    set(_brevlink_san_flags "-fsanitize=address,undefined")
  endif()
  add_test(NAME install_test
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
      ${CMAKE_CXX_COMPILER} "${_brevlink_san_flags}")
  set_tests_properties(install_test PROPERTIES TIMEOUT 120)
endif()
