# What the Linux cross toolchains share: the target's own headers and libraries, found in the
# folder of Debian's cross C library (/usr/<triplet>), and programs linked statically, so that
# they need no library of the target's at run time, neither on the board nor under qemu-user.
string(REGEX REPLACE "-g\\+\\+$" "" triplet "${CMAKE_CXX_COMPILER}")
set(CMAKE_C_COMPILER ${triplet}-gcc)  # GoogleTest's project enables C
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
