# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix-threads
# compiler variant). The test programs run under wine: ctest starts them
# through CMAKE_CROSSCOMPILING_EMULATOR.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZELLORA_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELLORA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELLORA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELLORA_MINGW}-windres)

# Headers and libraries come from the cross sysroot only; build tools from
# the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZELLORA_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# wine (Debian's wine package), else the 64-bit loader of wine64 alone.
find_program(ZELLORA_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ZELLORA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZELLORA_WINE})
endif()
