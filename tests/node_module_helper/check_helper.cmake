# Configures the probe project with ARGS and checks the outcome:
#   -DARGS=...|... -DEXPECT_ERROR=regex   the configure fails saying so
#   -DARGS=...|... -DEXPECT_RC=regex      it succeeds (with TOOLCHAIN, for
#                                         Windows) and the version record
#                                         matches
#   -DARGS=...|... -DEXPECT_SECTION=name  it builds, and the module holds
#                                         that section (read with OBJDUMP)
# -DCMAKE_DIR=<cmake/> -DWORK=<folder> [-DTOOLCHAIN=file] [-DGENERATOR=...]
file(REMOVE_RECURSE ${WORK})
set(toolchain)
if(TOOLCHAIN)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/probe -B ${WORK} -G ${GENERATOR} ${toolchain}
          -DTOLV_CMAKE_DIR=${CMAKE_DIR} "-DPROBE_ARGS=${ARGS}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(EXPECT_ERROR)
  if(rc EQUAL 0)
    message(FATAL_ERROR "tolv_add_node_module(Probe ${ARGS}) was accepted")
  endif()
  string(REGEX REPLACE "[ \n]+" " " flat "${err}")
  if(NOT flat MATCHES "${EXPECT_ERROR}")
    message(FATAL_ERROR "tolv_add_node_module(Probe ${ARGS}) failed otherwise:\n${err}")
  endif()
  return()
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tolv_add_node_module(Probe ${ARGS}) was refused:\n${out}${err}")
endif()
if(EXPECT_SECTION)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "tolv_add_node_module(Probe ${ARGS}) does not build:\n${out}${err}")
  endif()
  execute_process(COMMAND ${OBJDUMP} -h ${WORK}/modules/Probe.so OUTPUT_VARIABLE sections)
  if(NOT sections MATCHES " ${EXPECT_SECTION} ")
    message(FATAL_ERROR "Probe.so has no section ${EXPECT_SECTION}:\n${sections}")
  endif()
  return()
endif()
file(READ ${WORK}/tolv_node_module/Probe_version.rc record)
if(NOT record MATCHES "${EXPECT_RC}")
  message(FATAL_ERROR "the version record does not match ${EXPECT_RC}:\n${record}")
endif()
