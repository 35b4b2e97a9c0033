# The layers of src/ (README.md, Layout) as libraries of their own. Each layer is compiled with
# one include directory, build/include/<layer>/, that holds links to exactly the headers the
# layer may include, under their usual names ("common/result.h"): an include that the table
# forbids fails with "No such file or directory". A new header is found at the next configure
# (the globs are CONFIGURE_DEPENDS).

# parvell_include_tree(<layer> <pattern>...): build/include/<layer>/ with a link to each header of
# src/ that a pattern (relative to src/, e.g. "common/*.h") names.
function(parvell_include_tree layer)
  set(root "${CMAKE_BINARY_DIR}/include/${layer}")
  file(REMOVE_RECURSE "${root}")
  foreach(pattern ${ARGN})
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}/src"
         "${PROJECT_SOURCE_DIR}/src/${pattern}")
    foreach(header ${headers})
      get_filename_component(directory "${root}/${header}" DIRECTORY)
      file(MAKE_DIRECTORY "${directory}")
      file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${header}" "${root}/${header}" SYMBOLIC)
    endforeach()
  endforeach()
endfunction()

# parvell_layer(<layer> HEADERS <pattern>... SOURCES <file>... [LINK <target>...]): the object
# library parvell_layer_<layer> of the sources, compiled against its include tree and the
# generated headers; LINK names the libraries whose headers (and definitions) it uses.
function(parvell_layer layer)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HEADERS;SOURCES;LINK")
  parvell_include_tree(${layer} ${arg_HEADERS})
  list(TRANSFORM arg_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/src/")
  add_library(parvell_layer_${layer} OBJECT ${arg_SOURCES})
  target_include_directories(parvell_layer_${layer} PRIVATE "${CMAKE_BINARY_DIR}/include/${layer}"
                                                            "${PARVELL_GENERATED_DIR}")
  target_compile_options(parvell_layer_${layer} PRIVATE ${PARVELL_WARNINGS})
  target_link_libraries(parvell_layer_${layer} PRIVATE ${arg_LINK})
endfunction()
