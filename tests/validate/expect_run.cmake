# Runs a command and checks its exit status and output.
#   -DCOMMAND=word@@word@@...  -DEXIT=n  [-DMATCH=regex] [-DSAME_TWICE=ON]
# SAME_TWICE: the command runs twice and must print the same both times.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "@@" ";" COMMAND "${COMMAND}")
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc STREQUAL "${EXIT}")
  message(FATAL_ERROR "exit status ${rc}, expected ${EXIT}")
endif()
if(DEFINED MATCH AND NOT "${out}${err}" MATCHES "${MATCH}")
  message(FATAL_ERROR "the output does not match ${MATCH}")
endif()
if(SAME_TWICE)
  execute_process(COMMAND ${COMMAND} RESULT_VARIABLE rc2 OUTPUT_VARIABLE out2 ERROR_QUIET)
  if(NOT out2 STREQUAL out)
    message(FATAL_ERROR "a second run with the same seed printed something else:\n${out2}")
  endif()
endif()
