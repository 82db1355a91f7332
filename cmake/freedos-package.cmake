# Makes the FreeDOS package (cmake -P, from the DOS build): a .zip laid out as FreeDOS's FDINST
# and FDNPKG install it, with names in 8.3 and every text in CR LF:
#   APPINFO/QURSETUP.LSM   the package's entry (Begin3 ... End)
#   BIN/QURSETUP.COM       the program
#   DOC/QURSETUP/          README.TXT, QURERROR.TXT, LICENSE.TXT and the starter QUR.CFG
# Takes -DSOURCE (the source tree), -DCOM, -DLICENSE_TXT (the licence in CR LF), -DVERSION,
# -DSTAGE (a scratch folder) and -DZIP (the package to make).
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/APPINFO ${STAGE}/BIN ${STAGE}/DOC/QURSETUP)

# The entry's date is the release's, from the Debian changelog, so that the package comes out
# the same from one build to the next.
file(STRINGS ${SOURCE}/docs/debian/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT trailer MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "no date in the changelog's first entry: ${trailer}")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1")
string(LENGTH "${day}" digits)
if(digits EQUAL 1)
  set(day 0${day})
endif()
if(month LESS 10)
  set(month 0${month})
endif()

set(lsm "Begin3
Title:          qursetup
Version:        ${VERSION}
Entered-date:   ${year}-${month}-${day}
Description:    Sets up the IGM rotation of a DOS door game on a multi-node BBS
Keywords:       bbs, door, igm, qurboot, setup
Author:         The qursetup developers
Maintained-by:  qursetup developers <qursetup@example.org>
Primary-site:   https://example.org/qursetup
Platforms:      DOS, FreeDOS (386 or later)
Copying-policy: MIT
End
")
string(REPLACE "\n" "\r\n" lsm "${lsm}")
file(WRITE ${STAGE}/APPINFO/QURSETUP.LSM "${lsm}")
file(COPY_FILE ${COM} ${STAGE}/BIN/QURSETUP.COM)
# The texts are kept in CR LF in the source tree already.
file(COPY_FILE ${SOURCE}/docs/README-dos.txt ${STAGE}/DOC/QURSETUP/README.TXT)
file(COPY_FILE ${SOURCE}/docs/QURERROR.TXT ${STAGE}/DOC/QURSETUP/QURERROR.TXT)
file(COPY_FILE ${LICENSE_TXT} ${STAGE}/DOC/QURSETUP/LICENSE.TXT)
file(COPY_FILE ${SOURCE}/docs/starter/QUR.CFG ${STAGE}/DOC/QURSETUP/QUR.CFG)

file(REMOVE ${ZIP})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip --mtime=${year}-${month}-${day}
          APPINFO/QURSETUP.LSM BIN/QURSETUP.COM DOC/QURSETUP/README.TXT
          DOC/QURSETUP/QURERROR.TXT DOC/QURSETUP/LICENSE.TXT DOC/QURSETUP/QUR.CFG
  WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not make ${ZIP}")
endif()
