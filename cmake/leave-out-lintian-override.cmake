# Run by cpack on the staged files of each package before it is made (CPACK_PRE_BUILD_SCRIPTS):
# the lintian override is for the .deb alone, so every other package leaves it out.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
  list(FILTER staged INCLUDE REGEX "/lintian$")
  file(REMOVE_RECURSE ${staged})
endif()
