# The FreeDOS package that the DOS build makes beside QURSETUP.COM: its layout and entry, and
# the program run from its BIN folder on a FAT disk in DOSBox.
if(QURSETUP_DOS_COM)
  get_filename_component(dos_build ${QURSETUP_DOS_COM} DIRECTORY)
  add_executable(freedos_tests peers/fat_image.cpp peers/freedos_package_test.cpp)
  target_compile_definitions(freedos_tests PRIVATE
    QURSETUP_PATH="$<TARGET_FILE:qursetup>"
    PEERS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/peers"
    QURSETUP_DOS_COM="${QURSETUP_DOS_COM}"
    QURSETUP_FREEDOS_ZIP="${dos_build}/QURSETUP.ZIP"
    DOS_HELPERS_DIR="${DOS_HELPERS_DIR}"
    QURSETUP_VERSION="${PROJECT_VERSION}"
    SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(freedos_tests PRIVATE peer_harness GTest::gtest_main)
  add_dependencies(freedos_tests dos_helpers)
  gtest_discover_tests(freedos_tests TEST_PREFIX "dos." NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS dos TIMEOUT 120)
endif()
