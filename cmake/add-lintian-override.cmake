# Run by cpack on the staged files of each package before it is made (CPACK_PRE_BUILD_SCRIPTS):
# the lintian override is for the .deb alone, so only the .deb's staged files get it. Neither
# the .tar.gz nor a plain cmake --install holds it.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(dir "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
  set(dir "${dir}/${CPACK_QURSETUP_DATADIR}/lintian/overrides")
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${CPACK_QURSETUP_LINTIAN_OVERRIDE}" "${dir}/qursetup")
  file(CHMOD "${dir}/qursetup" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
