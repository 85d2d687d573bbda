# viruzor_add_program(NAME SOURCES... [LIBRARIES...]): one of the project's programs,
# built on the library's command layer (it sees no driver) with the project's warnings.
# `cmake --install` of any build folder puts it into PREFIX/bin (component `runtime`);
# a Python package build also puts it into the environment's scripts folder (component
# `wheel`, which only the wheel's own install asks for: the folder is a temporary one).
function(viruzor_add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE viruzor_commands_whole viruzor_warnings viruzor_symbol_versions ${arg_LIBRARIES})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  if(SKBUILD)
    install(TARGETS ${name} DESTINATION ${SKBUILD_SCRIPTS_DIR} COMPONENT wheel EXCLUDE_FROM_ALL)
  endif()
  set_property(GLOBAL APPEND PROPERTY VIRUZOR_PROGRAMS ${name})
endfunction()
