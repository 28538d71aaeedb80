# Derives the SDK's link names from src/sdk/scrsdk.h, run with cmake -P at build time:
# each line of USES is compiled alone, by the MinGW compiler (GCC's names) and by
# clang for the MSVC x64 target (the names a Windows SDK build exports), and the
# one SDK symbol each object needs is read back. Writes OUT_DIR/names.txt (one
# "GCC-name MSVC-name" line per entry point), OUT_DIR/Cr_Core-msvc.def (for an import
# library that gives MinGW code the MSVC names) and OUT_DIR/Cr_Core-exports.def (for
# a MinGW-built SDK that exports them) and OUT_DIR/Cr_Core.def (the SDK's exports, as a
# maker's import library has them).
# Inputs: USES SOURCE_DIR OUT_DIR GNU_CXX CLANG NM.
foreach(var USES SOURCE_DIR OUT_DIR GNU_CXX CLANG NM)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not set")
  endif()
endforeach()

function(sdk_symbol object out)
  execute_process(COMMAND ${NM} --undefined-only ${object} OUTPUT_VARIABLE listed RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} --undefined-only ${object} failed (${rc})")
  endif()
  string(REGEX MATCHALL "[^ \n]*SCRSDK[^ \n]*" found "${listed}")
  list(TRANSFORM found REPLACE "^__imp_" "")
  list(REMOVE_DUPLICATES found)
  list(LENGTH found n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "${object} should need one SDK symbol, needs ${n}: ${found}")
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(compile)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " shown)
    message(FATAL_ERROR "failed (${rc}): ${shown}\n${err}")
  endif()
endfunction()

file(MAKE_DIRECTORY ${OUT_DIR}/probe)
file(STRINGS ${USES} uses REGEX "^[^#]")
set(names "")
set(import_def "LIBRARY Cr_Core.dll\nEXPORTS\n")
set(export_def "EXPORTS\n")
set(sdk_def "LIBRARY Cr_Core.dll\nEXPORTS\n")
set(index 0)
foreach(use IN LISTS uses)
  math(EXPR index "${index} + 1")
  set(source ${OUT_DIR}/probe/use${index}.cpp)
  file(WRITE ${source} "#include \"src/sdk/scrsdk.h\"\nvoid SdkUse(SCRSDK::CrDeviceProperty* p) {\n    ${use};\n}\n")
  compile(${GNU_CXX} -std=c++20 -O0 -fno-exceptions -I${SOURCE_DIR} -c ${source} -o ${OUT_DIR}/probe/use${index}.gnu.o)
  compile(${CLANG} --target=x86_64-pc-windows-msvc -std=c++20 -O0 -fno-exceptions -ffreestanding -nostdlibinc
          -I${SOURCE_DIR} -c ${source} -o ${OUT_DIR}/probe/use${index}.msvc.obj)
  sdk_symbol(${OUT_DIR}/probe/use${index}.gnu.o gnu)
  sdk_symbol(${OUT_DIR}/probe/use${index}.msvc.obj msvc)
  if(NOT msvc MATCHES "^\\?")
    message(FATAL_ERROR "\"${use}\" gave ${msvc} for the MSVC target, not a decorated C++ name")
  endif()
  string(APPEND names "${gnu} ${msvc}\n")
  string(APPEND import_def "    ${gnu} == ${msvc}\n")
  string(APPEND export_def "    ${msvc} = ${gnu}\n")
  string(APPEND sdk_def "    ${msvc}\n")
endforeach()

# Rewritten only when changed, so that what links them relinks only then.
foreach(pair "names.txt;names" "Cr_Core-msvc.def;import_def" "Cr_Core-exports.def;export_def" "Cr_Core.def;sdk_def")
  list(GET pair 0 file)
  list(GET pair 1 var)
  file(WRITE ${OUT_DIR}/probe/${file} "${${var}}")
  file(COPY_FILE ${OUT_DIR}/probe/${file} ${OUT_DIR}/${file} ONLY_IF_DIFFERENT)
endforeach()
