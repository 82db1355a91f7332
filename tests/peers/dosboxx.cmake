# The DOS program in DOSBox-X as well, a second DOS: the WebAssembly build in the npm package
# emulators, which ./test.sh installs into the build tree at the version that
# peers/dosboxx/package-lock.json pins, run under Node by peers/dosboxx/run.js. It needs the
# DOS build and its helpers (the dos_helpers target above).
set(QURSETUP_EMULATORS_DIR "" CACHE PATH
    "The node_modules folder that holds the npm package emulators, for the DOSBox-X tests")
if(QURSETUP_DOS_COM AND QURSETUP_EMULATORS_DIR)
  add_executable(dosboxx_tests peers/dosboxx.cpp peers/dosboxx_test.cpp peers/fat_image.cpp)
  target_compile_definitions(dosboxx_tests PRIVATE QURSETUP_PATH="$<TARGET_FILE:qursetup>"
                                                   PEERS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/peers"
                                                   QURSETUP_DOS_COM="${QURSETUP_DOS_COM}"
                                                   QURSETUP_EMULATORS_DIR="${QURSETUP_EMULATORS_DIR}"
                                                   DOS_HELPERS_DIR="${DOS_HELPERS_DIR}")
  target_link_libraries(dosboxx_tests PRIVATE peer_harness GTest::gtest_main)
  add_dependencies(dosboxx_tests dos_helpers)
  gtest_discover_tests(dosboxx_tests TEST_PREFIX "dosboxx." NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS dosboxx TIMEOUT 300)
else()
  not_configured(dosboxx "the DOS build and the npm package emulators"
                 QURSETUP_EMULATORS_DIR node_modules)
endif()
