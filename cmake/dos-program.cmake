# The DOS program: the same portable sources as the other hosts, the DOS host file, its
# start-up code and a few freestanding C library functions, linked into one tiny-model .COM.
enable_language(ASM_NASM)

set(DOS_DIR ${PROJECT_SOURCE_DIR}/src/platform/dos)
# The stack, code and data share 64 KiB: no function may need more than a small frame.
# The text copy's block is 8 KiB, well inside that segment (a larger one would take the
# image's room: the two blocks cost 3 bytes of .bss a byte), and converted in one pass of
# string instructions.
# -Oz rather than -Os: the image has a budget and the program waits on the sysop and the disk,
# never on its own code (-Oz took 828 bytes off the image, the unrolled and inlined copies of
# -Os among them).
# The first three arguments travel in EAX, EDX and ECX (-mregparm=3) and a function takes the
# rest off the stack itself (-mrtd), rather than every call site pushing and popping them:
# 708 bytes less. Every C++ file of the program, its C library among them, and the calls the
# compiler makes to memcpy and memset (three arguments, all in registers) agree; the two
# calls from assembly, crt0's call of main and int 23h's of qursetup_interrupted, follow it.
set(DOS_FLAGS -Oz -mregparm=3 -mrtd -DQURSETUP_DOS -DQURSETUP_TEXT_BLOCK_KIB=8 -DQURSETUP_TEXT_STRING_LOOP
              -Wframe-larger-than=2048 -Werror=frame-larger-than)

add_executable(qursetup_dos
  ${QURCORE_SOURCES}
  src/frontend/main.cpp
  src/platform/host_dos.cpp
  src/platform/dos/libc.cpp
  src/platform/dos/crt0.asm
)
# What the program knows of its package: the version, and where QURERROR.TXT is.
set(QURSETUP_PROGRAM_NAME QURSETUP)
set(QURSETUP_GUIDE_PLACES "  beside QURSETUP.COM, in the DOS .zip,\\n\
  %DOSDIR%\\\\DOC\\\\QURSETUP\\\\QURERROR.TXT from the FreeDOS package.\\n")
configure_file(cmake/build_info.h.in ${CMAKE_BINARY_DIR}/generated/build_info.h @ONLY)
target_include_directories(qursetup_dos PRIVATE src ${CMAKE_BINARY_DIR}/generated)
target_include_directories(qursetup_dos SYSTEM PRIVATE ${DOS_DIR}/include)
target_compile_options(qursetup_dos PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${DOS_FLAGS}>)
# The C library's own functions must not be turned back into calls to themselves.
set_source_files_properties(src/platform/dos/libc.cpp PROPERTIES COMPILE_OPTIONS -fno-builtin)
set_target_properties(qursetup_dos PROPERTIES OUTPUT_NAME QURSETUP.ELF LINK_DEPENDS
                                              ${DOS_DIR}/com.ld)
set(CMAKE_CXX_LINK_EXECUTABLE
    "${QURSETUP_DOS_LINKER} -m elf_i386 -T ${DOS_DIR}/com.ld --gc-sections -nostdlib --no-warn-rwx-segments \
<OBJECTS> -o <TARGET>")

# The .COM image, with its size checked against the budget and shown in the build output.
set(DOS_COM_BUDGET 16384)
add_custom_command(TARGET qursetup_dos POST_BUILD
  COMMAND ${QURSETUP_DOS_OBJCOPY} -O binary $<TARGET_FILE:qursetup_dos> ${CMAKE_BINARY_DIR}/QURSETUP.COM
  VERBATIM)
add_custom_target(dos_com_size ALL
  COMMAND ${CMAKE_COMMAND} -DCOM=${CMAKE_BINARY_DIR}/QURSETUP.COM -DBUDGET=${DOS_COM_BUDGET}
          -P ${PROJECT_SOURCE_DIR}/cmake/check-com-size.cmake
  DEPENDS qursetup_dos
  VERBATIM)

# The DOS package: QURSETUP.COM, its README.TXT, QURERROR.TXT and the licence at the top of a
# .zip (cpack), and a starter QUR.CFG in a folder of its own. DOS wants CR LF line ends.
file(READ LICENSE licence)
string(REPLACE "\n" "\r\n" licence "${licence}")
file(WRITE ${CMAKE_BINARY_DIR}/LICENSE.TXT "${licence}")
install(FILES ${CMAKE_BINARY_DIR}/QURSETUP.COM ${CMAKE_BINARY_DIR}/LICENSE.TXT docs/QURERROR.TXT
        DESTINATION .)
install(FILES docs/README-dos.txt DESTINATION . RENAME README.TXT)
install(FILES docs/starter/QUR.CFG DESTINATION STARTER)
set(CPACK_GENERATOR ZIP)
set(CPACK_SYSTEM_NAME dos)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_NAME qursetup)
include(CPack)

# The FreeDOS package (cmake/freedos-package.cmake), made with every DOS build beside the .COM.
# Named as FreeDOS names its packages, by the entry's name (APPINFO/QURSETUP.LSM) and in 8.3,
# so that FDINST and FDNPKG take it as it is built.
set(FREEDOS_ZIP ${CMAKE_BINARY_DIR}/QURSETUP.ZIP)
add_custom_command(OUTPUT ${FREEDOS_ZIP}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DCOM=${CMAKE_BINARY_DIR}/QURSETUP.COM
          -DLICENSE_TXT=${CMAKE_BINARY_DIR}/LICENSE.TXT -DVERSION=${PROJECT_VERSION}
          -DSTAGE=${CMAKE_BINARY_DIR}/freedos -DZIP=${FREEDOS_ZIP}
          -P ${PROJECT_SOURCE_DIR}/cmake/freedos-package.cmake
  DEPENDS qursetup_dos ${PROJECT_SOURCE_DIR}/cmake/freedos-package.cmake
          ${PROJECT_SOURCE_DIR}/docs/README-dos.txt ${PROJECT_SOURCE_DIR}/docs/QURERROR.TXT
          ${PROJECT_SOURCE_DIR}/docs/starter/QUR.CFG ${PROJECT_SOURCE_DIR}/docs/debian/changelog
  VERBATIM)
add_custom_target(freedos_package ALL DEPENDS ${FREEDOS_ZIP})
