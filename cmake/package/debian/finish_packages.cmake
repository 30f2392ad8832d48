# Run by cpack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS):
# each is opened, put into the shape Debian's tools give, and built again.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.d?deb$")
    execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/finish_package.sh ${package}
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${package}: cannot finish the package")
    endif()
  endif()
endforeach()
