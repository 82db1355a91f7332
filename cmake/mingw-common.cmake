# What both Windows console builds share, for the triple MINGW_TRIPLE (the toolchain files
# mingw-w64.cmake and mingw-w64-i686.cmake set it and the processor, then include this).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)  # for GoogleTest's project, in the tests
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# One file that runs anywhere: no DLLs of the compiler's to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
