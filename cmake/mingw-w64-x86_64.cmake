# Cross-compiling for 64-bit Windows from Linux with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix).
# Programs built with it run on Windows, or here under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARNEL_MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model: GoogleTest needs std::mutex and std::thread.
find_program(CMAKE_CXX_COMPILER NAMES ${TARNEL_MINGW_PREFIX}-g++-posix ${TARNEL_MINGW_PREFIX}-g++
             REQUIRED)
# GoogleTest's project enables C as well.
find_program(CMAKE_C_COMPILER NAMES ${TARNEL_MINGW_PREFIX}-gcc-posix ${TARNEL_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TARNEL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TARNEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine.
find_program(TARNEL_WINE NAMES wine)
if(TARNEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNEL_WINE})
endif()
