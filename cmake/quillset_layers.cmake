# One library per architectural layer. A layer's sources are every .cpp
# below its folder except tests; it links only the layers it may use (the
# architecture test checks the includes follow the same order).
function(quillset_layer target folder)
  cmake_parse_arguments(LAYER "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  add_library(${target} ${QUILLSET_LIBRARY_TYPE} ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${LAYER_DEPENDS})
  quillset_batch_sources(${target})
endfunction()
