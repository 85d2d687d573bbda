# viruzor_add_program(NAME SOURCES... [LIBRARIES...]): one of the project's programs,
# linked with the library layers and tool components that LIBRARIES name (a program
# sees no driver: the command layer at most), with the project's warnings.
# `cmake --install` of any build folder puts it into PREFIX/bin (component `runtime`);
# a Python package build also puts it into the environment's scripts folder (component
# `wheel`, which only the wheel's own install asks for: the folder is a temporary one).
function(viruzor_add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE viruzor_warnings viruzor_symbol_versions ${arg_LIBRARIES})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  if(SKBUILD)
    install(TARGETS ${name} DESTINATION ${SKBUILD_SCRIPTS_DIR} COMPONENT wheel EXCLUDE_FROM_ALL)
  endif()
  set_property(GLOBAL APPEND PROPERTY VIRUZOR_PROGRAMS ${name})
endfunction()

# viruzor_tool_headers(TARGET): the library TARGET of the tool component in the
# current folder (tools/<name>/) exposes that folder, and only it, as "<name>/...":
# its include path holds a link named <name> to the folder, not all of tools/, so
# that no component reaches another's headers without linking it.
function(viruzor_tool_headers target)
  cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME name)
  set(root ${PROJECT_BINARY_DIR}/tool-include/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${name} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
