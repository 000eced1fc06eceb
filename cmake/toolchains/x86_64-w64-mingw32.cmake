# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model,
# so std::thread and std::mutex work). Executables are linked statically, so
# they run under Wine without any DLL copied next to them, and ctest runs
# them through Wine.
#
#   cmake -S . -B build/windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELQUIST_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELQUIST_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELQUIST_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELQUIST_MINGW_TRIPLE}-windres)

# Headers and libraries come from the mingw-w64 sysroot only; programs
# (windres, wine, host tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VELQUIST_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run through Wine, in a prefix of their own inside the build folder
# (scripts/test-windows.sh prepares it and keeps one wineserver running).
find_program(VELQUIST_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix" "WINEDEBUG=-all" ${VELQUIST_WINE})
