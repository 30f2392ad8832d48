# Fails unless the module's dynamic symbol table defines exactly the
# creator interface's implicit members and its table of operations.
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${MODULE}
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
set(allowed
  _ZN12TolvWorkFlow21IFactoryObjectCreatorC1Ev
  _ZN12TolvWorkFlow21IFactoryObjectCreatorC2Ev
  _ZN12TolvWorkFlow21IFactoryObjectCreatorC1ERKS0_
  _ZN12TolvWorkFlow21IFactoryObjectCreatorC2ERKS0_
  _ZN12TolvWorkFlow21IFactoryObjectCreatoraSERKS0_
  _ZTVN12TolvWorkFlow21IFactoryObjectCreatorE)
string(REPLACE "\n" ";" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX MATCH "^[^ ]+" symbol "${line}")
  string(REGEX REPLACE "@.*$" "" symbol "${symbol}")
  list(FIND allowed "${symbol}" index)
  if(index EQUAL -1)
    message(FATAL_ERROR "unexpected export from ${MODULE}: ${line}")
  endif()
  list(APPEND found "${symbol}")
endforeach()
foreach(required IN LISTS allowed)
  list(FIND found "${required}" index)
  if(index EQUAL -1)
    message(FATAL_ERROR "${MODULE} does not export ${required}")
  endif()
endforeach()
message(STATUS "exports: ${found}")
