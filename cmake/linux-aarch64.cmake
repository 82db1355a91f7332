# Cross-builds the Linux program for 64-bit ARM (arm64, Raspberry Pi OS 64-bit) with Debian's
# g++-aarch64-linux-gnu. Its programs run here under qemu-user (package qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# On the Pi 3's processor, the oldest Raspberry Pi that the program is for.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -cpu cortex-a53)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
