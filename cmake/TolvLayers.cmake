# Layering by include path. There is no global include path: a target sees
# a folder of the repository only when it links the target that owns that
# folder, so an include that goes up (or sideways into a layer the target
# does not link) fails to build instead of relying on habit.
#
# Includes stay rooted at the repository ("framework/text_string.h"): each
# folder is exposed through an include root of its own under the build tree
# that holds just that folder, as a link to the sources.
#
# tolv_folder_includes(TARGET FOLDER [PUBLIC|PRIVATE|INTERFACE])
#   TARGET owns FOLDER (a path below the repository, "authoring/swf"); by
#   default the folder is PUBLIC, seen by TARGET and every target linking it.
#   FOLDER may also name one header, to expose it without the rest of its
#   folder (a file format's keys that a host reads as well as the module).
function(tolv_folder_includes target folder)
  set(scope PUBLIC)
  if(ARGC GREATER 2)
    set(scope ${ARGV2})
  endif()
  string(REPLACE "/" "+" root_name "${folder}")
  set(root ${PROJECT_BINARY_DIR}/include_roots/${root_name})
  if(NOT IS_SYMLINK ${root}/${folder})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
endfunction()

# brimvale_identity: the generated header "identity/brimvale_identity.h",
# the one place the node type's name and the project's version are spelled
# (from project(VERSION) and TOLV_NODE_TYPE_NAME).
set(TOLV_NODE_TYPE_NAME Brimvale)
set(tolv_identity_root ${PROJECT_BINARY_DIR}/include_roots/identity)
configure_file(${CMAKE_CURRENT_LIST_DIR}/brimvale_identity.h.in
  ${tolv_identity_root}/identity/brimvale_identity.h @ONLY)
add_library(brimvale_identity INTERFACE)
target_include_directories(brimvale_identity INTERFACE $<BUILD_INTERFACE:${tolv_identity_root}>)

# brimvale_node_keys: the node file's keys (node/configuration_keys.h) alone,
# for hosts that read and write node files themselves.
add_library(brimvale_node_keys INTERFACE)
target_link_libraries(brimvale_node_keys INTERFACE brimvale_identity)
tolv_folder_includes(brimvale_node_keys node/configuration_keys.h INTERFACE)

# tolv_movie_contract: the names the node and the movie agree on
# (resources/config_movie/movie_contract.h) alone, for the node's
# configuration code and tolv configure; in every tree, the fuzzing one too.
add_library(tolv_movie_contract INTERFACE)
tolv_folder_includes(tolv_movie_contract resources/config_movie/movie_contract.h INTERFACE)
