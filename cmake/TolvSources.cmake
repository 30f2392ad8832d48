# Sources are listed by name in each folder's CMakeLists.txt, so that what a
# target is built from is read in one place and changes only on purpose.
#
# tolv_check_sources_listed(FILES...): FILES are every .cpp of the current
# folder that some list names (those of other platforms included). A .cpp
# in the folder that is in none fails the configure with its name, instead
# of being left out silently (a new file from a branch merged elsewhere).
function(tolv_check_sources_listed)
  file(GLOB present RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(file IN LISTS present)
    if(NOT file IN_LIST ARGN)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${file} is in no source list of "
                          "${CMAKE_CURRENT_LIST_FILE}: add it where it belongs")
    endif()
  endforeach()
  foreach(file IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${file})
      message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE} lists ${file}, which is not in the folder")
    endif()
  endforeach()
endfunction()
