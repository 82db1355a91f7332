# Cross-builds the 32-bit Windows console program with Debian's mingw-w64
# (g++-mingw-w64-i686-posix), for the 32-bit Windows that still runs DOS programs itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# One file that runs anywhere: no DLLs of the compiler's to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
