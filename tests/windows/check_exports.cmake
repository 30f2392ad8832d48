cmake_minimum_required(VERSION 3.25)
# Fails unless the DLL's export table names exactly members of the creator
# interface: its constructors (complete- and base-object forms), its copy
# assignment and its table of operations, each of the four at least once,
# and holds no entry reachable only by ordinal.
#   cmake -DDLL=<file.dll> -DOBJDUMP=<objdump> -P check_exports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${errors}")
endif()

set(class "N12TolvWorkFlow21IFactoryObjectCreator")
set(members
  "default constructor=_Z${class}C[12]Ev"
  "copy constructor=_Z${class}C[12]ERKS0_"
  "copy assignment=_Z${class}aSERKS0_"
  "table of operations=_ZTV${class}E")

string(FIND "${listing}" "[Ordinal/Name Pointer] Table" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${DLL} has no named exports")
endif()
string(SUBSTRING "${listing}" ${start} -1 names_part)
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]+" entries "${names_part}")
string(REGEX MATCH "Export Address Table[ \t]+([0-9a-fA-F]+)" _ "${listing}")
math(EXPR address_count "0x${CMAKE_MATCH_1}")
list(LENGTH entries name_count)
if(NOT address_count EQUAL name_count)
  message(FATAL_ERROR "${DLL}: ${address_count} exports but ${name_count} names")
endif()

set(seen "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^\n\t\\[ *[0-9]+\\] " "" symbol "${entry}")
  set(matched "")
  foreach(member IN LISTS members)
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${member}")
    set(name "${CMAKE_MATCH_1}")
    if(symbol MATCHES "^${CMAKE_MATCH_2}$")
      set(matched "${name}")
    endif()
  endforeach()
  if(matched STREQUAL "")
    message(FATAL_ERROR "unexpected export from ${DLL}: ${symbol}")
  endif()
  list(APPEND seen "${matched}")
endforeach()
foreach(member IN LISTS members)
  string(REGEX MATCH "^([^=]+)=" _ "${member}")
  if(NOT CMAKE_MATCH_1 IN_LIST seen)
    message(FATAL_ERROR "${DLL} does not export the ${CMAKE_MATCH_1} of IFactoryObjectCreator")
  endif()
endforeach()
message(STATUS "${DLL} exports only the creator's members (${name_count} names)")
