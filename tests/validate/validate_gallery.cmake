# Runs tolv validate and checks its verdicts.
#   -DVALIDATOR=tolv -DMODULE=Brimvale.so -DWORK=dir [-DEMULATOR=wine-runner|args...]
#   [-DFAULTY=gallery module -DEXPECTED=check,check,...]
# Without FAULTY: Brimvale must pass every check (exit status 0).
# With FAULTY: the faulty module must fail each EXPECTED check (or skip it
# where Brimvale's own run skips it, as a check that cannot run here) and
# get Brimvale's verdict on every other check. Both runs use one seed.
cmake_minimum_required(VERSION 3.25)
set(seed 20261223)
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
file(MAKE_DIRECTORY ${WORK})

# A ThreadSanitizer runtime that cannot map its memory in a check's process
# ("ThreadSanitizer failed to allocate ... (errno: 12)", seen now and then in
# run.release_during_run on a loaded machine) gives no verdict on the module:
# such a run is validated again, at most four more times, and says so.
function(validate module json result)
  foreach(attempt RANGE 4)
    execute_process(
      COMMAND ${EMULATOR} ${VALIDATOR} validate ${module} --seed ${seed} --jobs 4 --timeout 30 --json ${json}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    message("${out}${err}")
    if(NOT "${out}${err}" MATCHES "ThreadSanitizer failed to allocate")
      break()
    endif()
    message("validate_gallery: the sanitizer's runtime could not map its memory; validating again")
  endforeach()
  set(${result} ${rc} PARENT_SCOPE)
endfunction()

# name -> verdict of one run's JSON document, as a list "name=verdict;...".
function(verdicts json out)
  file(READ ${json} text)
  string(JSON count LENGTH "${text}" tests)
  math(EXPR last "${count} - 1")
  set(list)
  foreach(i RANGE ${last})
    string(JSON name GET "${text}" tests ${i} name)
    string(JSON result GET "${text}" tests ${i} result)
    list(APPEND list "${name}=${result}")
  endforeach()
  set(${out} "${list}" PARENT_SCOPE)
endfunction()

validate(${MODULE} ${WORK}/brimvale.json rc)
if(NOT DEFINED FAULTY)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "tolv validate fails Brimvale (exit status ${rc})")
  endif()
  return()
endif()
if(NOT rc MATCHES "^[01]$")
  message(FATAL_ERROR "tolv validate could not validate Brimvale (exit status ${rc})")
endif()
verdicts(${WORK}/brimvale.json base)

validate(${FAULTY} ${WORK}/faulty.json rc)
if(NOT rc MATCHES "^[01]$")
  message(FATAL_ERROR "tolv validate could not validate ${FAULTY} (exit status ${rc})")
endif()
verdicts(${WORK}/faulty.json faulty)
# The exit status follows the verdicts: 1 exactly when a check failed (0
# where the fault's only check cannot run, as under a sanitizer's heap).
if(faulty MATCHES "=failed")
  set(want_rc 1)
else()
  set(want_rc 0)
endif()
if(NOT rc EQUAL want_rc)
  message(FATAL_ERROR "tolv validate answered ${rc} for ${FAULTY}, expected ${want_rc}")
endif()

string(REPLACE "," ";" expected "${EXPECTED}")
set(problems)
foreach(pair IN LISTS faulty)
  string(REGEX REPLACE "=.*" "" name "${pair}")
  string(REGEX REPLACE ".*=" "" got "${pair}")
  set(want)
  foreach(basePair IN LISTS base)
    if(basePair MATCHES "^${name}=(.*)$")
      set(want ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(FIND expected ${name} named)
  if(named GREATER -1)
    list(REMOVE_ITEM expected ${name})
    if(NOT got STREQUAL "failed" AND NOT (got STREQUAL "skipped" AND want STREQUAL "skipped"))
      list(APPEND problems "${name} names the fault but ${got}")
    endif()
  elseif(NOT got STREQUAL want)
    list(APPEND problems "${name}: ${got}, but ${want} for Brimvale")
  endif()
endforeach()
foreach(name IN LISTS expected)
  list(APPEND problems "${name}: no such check was run")
endforeach()
if(problems)
  string(REPLACE ";" "\n  " problems "${problems}")
  message(FATAL_ERROR "the faulty module's verdicts are wrong:\n  ${problems}")
endif()
message("every check that names the fault failed; every other check agreed with Brimvale's verdict")
