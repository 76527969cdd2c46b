# Cross-build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686, mingw-w64-i686-dev).
# The -posix compilers: the win32-thread variant has no std::thread or std::mutex.
# Executables run here through Wine (CMAKE_CROSSCOMPILING_EMULATOR), so ctest and the tests'
# discovery work as on Linux; scripts/test-windows.sh sets up the 32-bit Wine prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(PENUMBRIX_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${PENUMBRIX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PENUMBRIX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PENUMBRIX_MINGW_PREFIX}-windres)

# Headers and libraries only from the mingw-w64 sysroot; programs (windres, python) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${PENUMBRIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained executables (no libstdc++, libgcc or winpthread DLLs beside them) that may use
# the whole 4 GB address space a 32-bit process gets on 64-bit Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--large-address-aware")

find_program(PENUMBRIX_WINE wine)
if(PENUMBRIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PENUMBRIX_WINE})
endif()
