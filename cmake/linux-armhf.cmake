# Cross-builds the Linux program for 32-bit ARM (armhf, Raspberry Pi OS 32-bit) so that it runs
# on every Pi, the ARMv6 Pi 1, Zero and Zero W among them. Debian's armhf toolchain and its
# static libraries are ARMv7 code, which stops the ARM1176 of those boards with "Illegal
# instruction". Debian's armel toolchain (g++-arm-linux-gnueabi) brings ARMv5T libraries, and
# the program is compiled for the ARM1176 itself: ARM instructions only (no Thumb-2), VFP2. A
# static program brings its own calling convention, so it runs on a hard-float system too.
# Its programs run here under qemu-user (qemu-user), on that processor.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armhf)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(arm1176 "-mcpu=arm1176jzf-s -marm -mfpu=vfp -mfloat-abi=softfp")
set(CMAKE_CXX_FLAGS_INIT "${arm1176}")
set(CMAKE_C_FLAGS_INIT "${arm1176}")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm1176)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
