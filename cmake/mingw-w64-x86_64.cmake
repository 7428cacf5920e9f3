# Cross-building for 64-bit Windows with Debian's mingw-w64 compilers, the
# variant with POSIX threads (std::thread, std::mutex need it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BREVLINK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BREVLINK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BREVLINK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BREVLINK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BREVLINK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under Wine when the build needs to run one.
find_program(BREVLINK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT BREVLINK_WINE)
  find_program(BREVLINK_WINE NAMES wine64 wine)
endif()
if(BREVLINK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BREVLINK_WINE})
endif()
