# cmake -DLIBRARY=<libtessarin.so> -DHEADER=<tessarin.h> -DNM=<nm> -DREADELF=<readelf> -P check_exports.cmake
# The library exports exactly the functions the header declares, is named by its
# major version, and finds Cr_Core beside itself.
include(${CMAKE_CURRENT_LIST_DIR}/../support/same_set.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Exports.cmake)
tessarin_header_exports(${HEADER} expected)

foreach(tool NM READELF)
  if(NOT ${tool})
    message(FATAL_ERROR "${tool} not given")
  endif()
endforeach()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed (${rc}): ${err}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(exported)
foreach(line IN LISTS lines)
  # "<address> <type> <name>[@version]"
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^@ ]+)")
    list(APPEND exported ${CMAKE_MATCH_1})
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "unexpected nm line: ${line}")
  endif()
endforeach()
tessarin_expect_same_set(exported expected "exports differ")

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed (${rc}): ${err}")
endif()
if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[libtessarin\\.so\\.1\\]")
  message(FATAL_ERROR "SONAME is not libtessarin.so.1:\n${dynamic}")
endif()
if(NOT dynamic MATCHES "\\(RUNPATH\\)[^\n]*\\[\\$ORIGIN\\]")
  message(FATAL_ERROR "RUNPATH is not $ORIGIN:\n${dynamic}")
endif()
if(dynamic MATCHES "\\(RPATH\\)")
  message(FATAL_ERROR "an old-style RPATH overrides LD_LIBRARY_PATH:\n${dynamic}")
endif()
message(STATUS "${LIBRARY}: exports, SONAME and RUNPATH as expected")
