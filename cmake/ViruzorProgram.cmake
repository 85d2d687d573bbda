# viruzor_add_program(NAME SOURCES... [LIBRARIES...]): one of the project's programs,
# built on the library's command layer (it sees no driver) with the project's warnings
# and installed into the environment's scripts folder by a Python package build, into
# bin/ otherwise.
function(viruzor_add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE viruzor_commands_whole viruzor_warnings viruzor_symbol_versions ${arg_LIBRARIES})
  if(SKBUILD)
    install(TARGETS ${name} DESTINATION ${SKBUILD_SCRIPTS_DIR})
  else()
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()
