# An import library like the build's own (DEF, "GCC-name == MSVC-name" lines) but
# with the first entry point imported by its GCC name, as before the SDK's names
# were derived: OUT_DIR/libCr_Core-planted.a. Inputs: DEF OUT_DIR DLLTOOL.
file(STRINGS ${DEF} lines)
set(planted "")
set(done OFF)
foreach(line IN LISTS lines)
  if(NOT done AND line MATCHES "^ +([^ ]+) == ")
    set(line "    ${CMAKE_MATCH_1}")
    set(done ON)
  endif()
  string(APPEND planted "${line}\n")
endforeach()
if(NOT done)
  message(FATAL_ERROR "${DEF} maps no name")
endif()
file(MAKE_DIRECTORY ${OUT_DIR})
file(WRITE ${OUT_DIR}/Cr_Core-planted.def "${planted}")
execute_process(COMMAND ${DLLTOOL} -m i386:x86-64 -d ${OUT_DIR}/Cr_Core-planted.def -l ${OUT_DIR}/libCr_Core-planted.a
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} failed (${rc})")
endif()
