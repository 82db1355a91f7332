# Prints the size of the DOS program and fails the build when it is over its budget.
file(SIZE ${COM} size)
message(STATUS "QURSETUP.COM: ${size} bytes (budget ${BUDGET})")
if(size GREATER_EQUAL BUDGET)
  message(FATAL_ERROR "QURSETUP.COM is ${size} bytes, over its budget of ${BUDGET}")
endif()
