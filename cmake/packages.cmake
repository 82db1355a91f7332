# Packages (cpack in the build folder): a .deb and a .tar.gz on Linux, a .zip for Windows.
# Each holds the program, QURERROR.TXT, the licence and a starter QUR.CFG, under a name that
# cannot overwrite a sysop's own.
set(CPACK_PACKAGE_NAME qursetup)
set(CPACK_PACKAGE_VENDOR "qursetup developers")
set(CPACK_PACKAGE_CONTACT "qursetup developers <qursetup@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "sets up the IGM rotation of a DOS door game on a multi-node BBS")
# Lines of at most 80 columns, as the .deb's control file wants them.
set(CPACK_PACKAGE_DESCRIPTION
    "qursetup edits QUR.CFG, the settings of qurboot.exe, a companion program\n\
that rotates the add-on modules (IGMs) of a DOS door game, and installs that\n\
companion into a node's start script START.BAT, or removes it again. A sysop\n\
runs it in the door game's directory, beside a DOS emulator such as DOSBox.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  install(TARGETS qursetup RUNTIME DESTINATION .)
  install(FILES docs/README-windows.txt DESTINATION . RENAME README.txt)
  install(FILES docs/QURERROR.TXT DESTINATION .)
  # DOS text, as the other texts of the .zip.
  file(READ LICENSE licence)
  string(REPLACE "\n" "\r\n" licence "${licence}")
  file(WRITE ${CMAKE_BINARY_DIR}/LICENSE.txt "${licence}")
  install(FILES ${CMAKE_BINARY_DIR}/LICENSE.txt DESTINATION .)
  install(FILES docs/starter/QUR.CFG DESTINATION starter)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_SYSTEM_NAME windows-x86)
  else()
    set(CPACK_SYSTEM_NAME windows-x64)
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)  # unzipped, the files stand where they land
else()
  include(GNUInstallDirs)
  set(DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/qursetup)
  install(TARGETS qursetup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A plain cmake --install puts the program in place stripped, as every package holds it: the
  # build's own program keeps its symbols for a debugger.
  if(CMAKE_STRIP)
    install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\"
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/qursetup\"
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"could not strip the installed qursetup\")
    endif()")
  endif()
  # Debian wants the man page and the changelog compressed, reproducibly (no name or time).
  foreach(doc qursetup.1 debian/changelog)
    get_filename_component(name ${doc} NAME)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}.gz
      COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/docs/${doc} > ${CMAKE_BINARY_DIR}/${name}.gz
      DEPENDS docs/${doc})
    list(APPEND COMPRESSED_DOCS ${CMAKE_BINARY_DIR}/${name}.gz)
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${COMPRESSED_DOCS})
  install(FILES ${CMAKE_BINARY_DIR}/qursetup.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${DOC_DIR})
  install(FILES docs/debian/copyright docs/QURERROR.TXT README.md DESTINATION ${DOC_DIR})
  install(FILES docs/starter/QUR.CFG DESTINATION ${CMAKE_INSTALL_DATADIR}/qursetup)
  set(CPACK_GENERATOR DEB TGZ)
  # The lintian override is the .deb's alone: cpack adds it to the .deb's staged files, so that
  # neither the .tar.gz nor a plain cmake --install holds it.
  set(CPACK_QURSETUP_LINTIAN_OVERRIDE ${PROJECT_SOURCE_DIR}/docs/debian/lintian-overrides)
  set(CPACK_QURSETUP_DATADIR ${CMAKE_INSTALL_DATADIR})
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/add-lintian-override.cmake)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://example.org/qursetup)
  # The program is linked statically: it depends on no shared library.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # A cross build names its target, in Debian's words for the .deb, in its own for the
  # .tar.gz; the build machine's .deb gets its architecture from dpkg.
  if(CMAKE_CROSSCOMPILING)
    set(deb_arch_aarch64 arm64)
    set(deb_arch_armhf armhf)
    set(deb_arch_i686 i386)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch_${CMAKE_SYSTEM_PROCESSOR}})
    set(CPACK_SYSTEM_NAME Linux-${CMAKE_SYSTEM_PROCESSOR})
    # Which boards the 32-bit ARM program serves: built for ARMv6 with VFP2, it runs on all.
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL "armhf")
      string(APPEND CPACK_PACKAGE_DESCRIPTION "\n\
This build is for every Raspberry Pi that runs 32-bit Raspberry Pi OS: the\n\
Pi 1, Zero and Zero W (ARMv6), the Pi 2, 3, 4, 400, 5 and Zero 2 W, and other\n\
ARMv6 or later boards with VFP.")
    endif()
  endif()
endif()
include(CPack)
