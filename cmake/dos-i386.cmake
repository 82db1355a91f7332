# Cross-builds the DOS program, a tiny-model QURSETUP.COM for a 386 or later, with Debian's
# clang-14 (16-bit code: i386-unknown-none-code16), nasm and GNU binutils.
#   cmake --preset dos && cmake --build --preset dos
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_CXX_COMPILER_TARGET i386-unknown-none-code16)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_ASM_NASM_COMPILER nasm)
set(CMAKE_ASM_NASM_OBJECT_FORMAT elf32)
# GNU ld links the image by the linker script src/platform/dos/com.ld; objcopy cuts the .COM
# out of the ELF file.
# Names of their own: CMake's CMAKE_LINKER is clang's choice (ld.lld), which knows no linker
# script of this kind.
find_program(QURSETUP_DOS_LINKER NAMES ld.bfd ld REQUIRED)
find_program(QURSETUP_DOS_OBJCOPY NAMES objcopy llvm-objcopy-14 REQUIRED)
# No C++ library, no runtime: no exceptions, RTTI, heap, floating point or SSE, and only the
# program's own few headers (src/platform/dos/include) beside clang's freestanding ones.
set(CMAKE_CXX_FLAGS_INIT
    "-march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics \
-fno-asynchronous-unwind-tables -fno-stack-protector -fno-pic -mno-sse -mno-mmx -mno-80387 \
-nostdlibinc -ffunction-sections -fdata-sections")
set(QURSETUP_DOS ON CACHE BOOL "Build the DOS program" FORCE)
