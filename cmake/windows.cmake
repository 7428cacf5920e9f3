include(GNUInstallDirs)
# The Windows build: the library also as a DLL with its import library
# (libbrevlink.dll.a), the system libraries the serial and socket code needs,
# and programs linked statically so that they run without the compiler's DLLs.
target_link_libraries(brevlink PUBLIC ws2_32 advapi32)
target_compile_options(brevlink PRIVATE -include ${CMAKE_CURRENT_SOURCE_DIR}/shell/posix_win32.h)
target_compile_definitions(brevlink PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

# The static library's objects, compiled once: without dllexport in the
# sources, an object for a DLL is the same as one for a static library.
add_library(brevlink_shared SHARED $<TARGET_OBJECTS:brevlink>)
add_library(Brevlink::brevlink_shared ALIAS brevlink_shared)
target_include_directories(brevlink_shared PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
  $<INSTALL_INTERFACE:include/brevlink>)
target_link_libraries(brevlink_shared PUBLIC Threads::Threads ws2_32 advapi32)
target_compile_definitions(brevlink_shared PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
target_compile_features(brevlink_shared PUBLIC cxx_std_20)
# Without any dllexport in the sources, the linker exports every symbol:
# the DLL offers the same classes as the static library. A host links the
# import library and ships libstdc++, libgcc and winpthread beside the DLL.
set_target_properties(brevlink_shared PROPERTIES OUTPUT_NAME brevlink)

# Executables carry the C++ run time inside them.
set(CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS} -static")

# Resources (the tool's manifest).
enable_language(RC)

# The DLL and its import library install beside the static library, in the
# same CMake package: Brevlink::brevlink (static), Brevlink::brevlink_shared.
install(TARGETS brevlink_shared EXPORT BrevlinkTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The transfer timing of bench/, beside the Linux build's (scripts/bench-windows.sh).
add_executable(brevlink-port-timing ${CMAKE_CURRENT_SOURCE_DIR}/bench/port_transfer_timing.cpp)
target_link_libraries(brevlink-port-timing PRIVATE brevlink)
