# Cross-builds the Linux program for 32-bit ARM with hard float (armhf, Raspberry Pi OS 32-bit)
# with Debian's g++-arm-linux-gnueabihf. Its programs run here under qemu-user (qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armhf)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# On the Pi 2's processor, the oldest Raspberry Pi that the program is for.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu cortex-a7)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
