# Cross-builds the Linux program for 32-bit x86 (i386) with Debian's g++-i686-linux-gnu. An
# x86-64 kernel runs its programs as they are, so no emulator is needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
