cmake_minimum_required(VERSION 3.25)
# Fails unless the DLL carries the configuration movie as resource
# GUI_INFO 3014 in US English (language 9, sublanguage 1 = 1033) and a
# version record whose file and product versions are VERSION.
#   cmake -DDLL=<file.dll> -DWINDRES=<windres> -DVERSION=2.0.0.0 -P check_resources.cmake
execute_process(COMMAND ${WINDRES} -i ${DLL} -O rc
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${WINDRES} could not read the resources of ${DLL}: ${errors}")
endif()

# The decompiled script gives each resource its own LANGUAGE line.
if(NOT listing MATCHES "\nLANGUAGE ([0-9]+), ([0-9]+)\n\n3014 \"GUI_INFO\"\n")
  message(FATAL_ERROR "${DLL} has no resource GUI_INFO 3014")
endif()
if(NOT (CMAKE_MATCH_1 EQUAL 9 AND CMAKE_MATCH_2 EQUAL 1))
  message(FATAL_ERROR "${DLL}: GUI_INFO 3014 has language ${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}; wanted 9, 1 (US English)")
endif()

string(FIND "${listing}" "\n1 VERSIONINFO\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${DLL} has no version record")
endif()
string(SUBSTRING "${listing}" ${start} -1 record)
string(REPLACE "." ", " commas "${VERSION}")
foreach(field FILEVERSION PRODUCTVERSION)
  if(NOT record MATCHES "\n ${field} ([0-9, ]+)\n")
    message(FATAL_ERROR "${DLL}: the version record has no ${field}")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL commas)
    message(FATAL_ERROR "${DLL}: ${field} is ${CMAKE_MATCH_1}, wanted ${commas}")
  endif()
endforeach()
foreach(value FileVersion ProductVersion)
  if(NOT record MATCHES "VALUE \"${value}\", \"([^\"]*)\"")
    message(FATAL_ERROR "${DLL}: the version record has no text ${value}")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    message(FATAL_ERROR "${DLL}: text ${value} is \"${CMAKE_MATCH_1}\", wanted \"${VERSION}\"")
  endif()
endforeach()
message(STATUS "${DLL}: GUI_INFO 3014 in language 1033, version ${VERSION}")
