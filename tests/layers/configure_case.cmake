# Configures the fixture for one CASE and checks the outcome: "clean" must configure; any other
# case must fail with EXPECTED in its message.
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${FIXTURE} -B ${BINARY} -DVELTRIN_SOURCE_DIR=${SOURCE} -DCASE=${CASE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(CASE STREQUAL "clean")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "a clean tree was refused:\n${out}${err}")
  endif()
  return()
endif()
if(rc EQUAL 0)
  message(FATAL_ERROR "case ${CASE}: the forbidden dependency was accepted")
endif()
# CMake wraps long messages; compare with white space folded.
string(REGEX REPLACE "[ \t\n]+" " " folded "${err}")
string(REGEX REPLACE "[ \t\n]+" " " expected "${EXPECTED}")
string(FIND "${folded}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "case ${CASE}: refused, but not with \"${EXPECTED}\":\n${err}")
endif()
