# Installs the build folder BUILD into PREFIX and checks where everything went:
#   cmake -DBUILD=... -DPREFIX=... -DBINDIR=bin -DLIBDIR=lib -DINCLUDEDIR=include -DPROGRAMS=a;b -P install_layout.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE failed OUTPUT_VARIABLE printed ERROR_VARIABLE printed)
if(failed)
  message(FATAL_ERROR "cmake --install ${BUILD} failed:\n${printed}")
endif()

# Every file it names lies under the prefix.
string(REGEX MATCHALL "-- (Installing|Up-to-date): [^\n]*" lines "${printed}")
list(LENGTH lines count)
if(count EQUAL 0)
  message(FATAL_ERROR "nothing installed:\n${printed}")
endif()
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^-- [A-Za-z-]+: " "" path "${line}")
  cmake_path(IS_PREFIX PREFIX "${path}" NORMALIZE inside)
  if(NOT inside)
    message(FATAL_ERROR "installed outside ${PREFIX}: ${path}")
  endif()
endforeach()

set(expected ${LIBDIR}/libviruzor.a ${LIBDIR}/cmake/viruzor/viruzorConfig.cmake
             ${LIBDIR}/cmake/viruzor/viruzorConfigVersion.cmake ${LIBDIR}/cmake/viruzor/viruzorTargets.cmake
             ${INCLUDEDIR}/viruzor/robot.hpp ${INCLUDEDIR}/viruzor/commands.def
             ${INCLUDEDIR}/robot_behavior/exception.hpp)
foreach(program IN LISTS PROGRAMS)
  list(APPEND expected ${BINDIR}/${program})
endforeach()
foreach(file IN LISTS expected)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${PREFIX}/${file}\n${printed}")
  endif()
endforeach()
# The private headers and the Python module stay out of it.
file(GLOB_RECURSE private RELATIVE ${PREFIX} ${PREFIX}/*/detail/* ${PREFIX}/*.so ${PREFIX}/*.pyi)
if(private)
  message(FATAL_ERROR "installed what is not for a C++ prefix: ${private}")
endif()
message(STATUS "installed ${count} files under ${PREFIX}")
