# wug_module(<name> [DEPENDS <targets>...]): the static library wug_<name> from the *.cpp files of
# the calling folder (an interface library while the folder has no sources yet).
function(wug_module name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(wug_${name} STATIC ${sources})
    target_link_libraries(wug_${name} PUBLIC wug_base ${ARG_DEPENDS})
  else()
    add_library(wug_${name} INTERFACE)
    target_link_libraries(wug_${name} INTERFACE wug_base ${ARG_DEPENDS})
  endif()
endfunction()
