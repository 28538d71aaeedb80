# Builds the MSVC-ABI stand-in Cr_Core.dll (cr_core_stand_in.cpp), run with cmake -P:
# clang for the MSVC x64 target with the compiler's own headers only, lld-link with
# no run time, and a kernel32 import library for just the functions the source
# declares, made with llvm-dlltool.
# Inputs: SOURCE ROOT OUT_DIR CLANG LLD_LINK DLLTOOL [DEFINES]
foreach(var SOURCE ROOT OUT_DIR CLANG LLD_LINK DLLTOOL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not set")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/../../support/kernel32_def.cmake)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " shown)
    message(FATAL_ERROR "failed (${rc}): ${shown}\n${out}${err}")
  endif()
endfunction()

file(MAKE_DIRECTORY ${OUT_DIR})
tessarin_kernel32_def(${SOURCE} "^STAND_IN_IMPORT [^(]*[ *]([A-Za-z]+)\\(" ${OUT_DIR}/kernel32.def)
run(${DLLTOOL} -m i386:x86-64 -d ${OUT_DIR}/kernel32.def -l ${OUT_DIR}/kernel32.lib)

set(defines "")
foreach(define IN LISTS DEFINES)
  list(APPEND defines -D${define})
endforeach()
run(${CLANG} --target=x86_64-pc-windows-msvc -std=c++20 -O2 -ffreestanding -nostdlibinc -fno-exceptions -fno-rtti
    -Wall -Wextra -Werror -DCR_CORE_BUILD ${defines} -I${ROOT} -c ${SOURCE} -o ${OUT_DIR}/cr_core_stand_in.obj)
run(${LLD_LINK} /nologo /dll /noentry /nodefaultlib /machine:x64 /out:${OUT_DIR}/Cr_Core.dll
    /implib:${OUT_DIR}/Cr_Core.lib ${OUT_DIR}/cr_core_stand_in.obj ${OUT_DIR}/kernel32.lib)
