# The library's exports, read from its one list: the TESSARIN_API declarations
# of include/tessarin.h. The .def (Windows) and the version script (Linux) are
# made from it at build time, and the export checks compare the binaries with it.
#
#   include(cmake/Exports.cmake): tessarin_header_exports(<header> <out-var>)
#   cmake -DHEADER=<tessarin.h> -DDEF=<out.def> -DMAP=<out.map> -P cmake/Exports.cmake

# The exported names in declaration order: every line
# "TESSARIN_API <type> TESSARIN_CALL <Name>(" of the header.
function(tessarin_header_exports header out)
  file(STRINGS ${header} lines REGEX "^TESSARIN_API ")
  set(names "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "TESSARIN_CALL[ *]*((Sony|Tessarin)_[A-Za-z0-9]+)\\(")
      message(FATAL_ERROR "${header}: a TESSARIN_API line that declares no Sony_ or Tessarin_ function:\n  ${line}")
    endif()
    list(APPEND names ${CMAKE_MATCH_1})
  endforeach()
  list(LENGTH names n)
  set(unique ${names})
  list(REMOVE_DUPLICATES unique)
  list(LENGTH unique n_unique)
  if(NOT n EQUAL n_unique)
    message(FATAL_ERROR "${header}: a name declared twice: ${names}")
  endif()
  # The 22 host functions are fixed; Tessarin's own additions follow them.
  set(sony ${names})
  list(FILTER sony INCLUDE REGEX "^Sony_")
  list(LENGTH sony n_sony)
  if(NOT n_sony EQUAL 22)
    message(FATAL_ERROR "${header}: expected 22 Sony_ functions, found ${n_sony}: ${sony}")
  endif()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tessarin_header_exports(${HEADER} names)
  set(def "LIBRARY Tessarin.dll\nEXPORTS\n")
  set(map "{\n  global:\n")
  foreach(name IN LISTS names)
    string(APPEND def "    ${name}\n")
    string(APPEND map "    ${name};\n")
  endforeach()
  string(APPEND map "  local:\n    *;\n};\n")
  file(WRITE ${DEF} "${def}")
  file(WRITE ${MAP} "${map}")
endif()
