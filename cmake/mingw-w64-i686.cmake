# Cross-builds the 32-bit Windows console program with Debian's mingw-w64
# (g++-mingw-w64-i686-posix), for the 32-bit Windows that still runs DOS programs itself.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
