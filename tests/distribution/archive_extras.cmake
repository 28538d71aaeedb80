# The release archive's extras, from the archive tests/release unpacked (its fixture):
#   text      the notices and change log are there; on Windows every text file for people has
#             CRLF line ends (and no bare LF), elsewhere LF; SHA256SUMS beside the archive holds
#   examples  (Windows) examples/ built from the unpacked archive as its README says, with
#             MinGW-w64 (C, and C++ with -static), its CMake project and Mono's mcs (C#), and
#             the C and C++ programs run under Wine
#   pkg-config-space (Windows) the pkg-config line of docs/windows.md from a folder with a space
# -DSTEP= -DPLATFORM=windows|linux -DRELEASE_DIR=<tests/release/<kind>> -DNAME=<archive's folder>
# -DSOURCE_DIR= -DWORK_DIR= -DPYTHON= -DC_COMPILER= [-DCXX_COMPILER= -DWINE= -DWINEPREFIX= -DMCS= -DPKG_CONFIG= -DSCENARIO=]
cmake_minimum_required(VERSION 3.25)
set(root ${RELEASE_DIR}/unpacked/${NAME})
if(NOT IS_DIRECTORY ${root})
  message(FATAL_ERROR "${root} is missing: the archive's unpack step did not run or failed")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/../support/run.cmake)
set(RUN_TIMEOUT 300) # a stuck command fails before the test's own time-out
set(RUN_ECHO ON)

if(STEP STREQUAL "text")
  if(PLATFORM STREQUAL "windows")
    set(docdir "")
  else()
    set(docdir share/doc/Tessarin/)
  endif()
  file(READ ${root}/${docdir}THIRD-PARTY-NOTICES.txt notices)
  string(REGEX MATCHALL "(^|\n)== [^\n]+ ==\r?\n" headings "${notices}")
  list(LENGTH headings n)
  if(n LESS 5)
    message(FATAL_ERROR "THIRD-PARTY-NOTICES.txt names only ${n} libraries")
  endif()
  if(NOT EXISTS ${root}/${docdir}CHANGELOG.md)
    message(FATAL_ERROR "CHANGELOG.md is not in the archive")
  endif()
  # Text for people: readmes, notices, sources, project files, the Python package.
  if(PLATFORM STREQUAL "windows")
    set(ends crlf)
  else()
    set(ends lf)
  endif()
  run(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_line_ends.py ${ends} ${root})
  # SHA256SUMS beside the archive, as sha256sum -c reads it.
  file(STRINGS ${RELEASE_DIR}/cpack/SHA256SUMS sums)
  set(checked "")
  foreach(line IN LISTS sums)
    if(NOT line MATCHES "^([0-9a-f]+)  ([^/]+)$")
      message(FATAL_ERROR "SHA256SUMS line not as sha256sum writes it: ${line}")
    endif()
    file(SHA256 ${RELEASE_DIR}/cpack/${CMAKE_MATCH_2} hash)
    if(NOT hash STREQUAL CMAKE_MATCH_1)
      message(FATAL_ERROR "SHA256SUMS: ${CMAKE_MATCH_2} is ${hash}, the file says ${CMAKE_MATCH_1}")
    endif()
    list(APPEND checked ${CMAKE_MATCH_2})
  endforeach()
  file(GLOB archives RELATIVE ${RELEASE_DIR}/cpack ${RELEASE_DIR}/cpack/*.zip ${RELEASE_DIR}/cpack/*.tar.gz)
  foreach(archive IN LISTS archives)
    if(NOT archive IN_LIST checked)
      message(FATAL_ERROR "SHA256SUMS does not list ${archive}")
    endif()
  endforeach()
  message("SHA256SUMS holds for: ${checked}")

elseif(STEP STREQUAL "examples")
  set(ex ${root}/examples)
  set(ENV{WINEPREFIX} ${WINEPREFIX})
  set(ENV{WINEDEBUG} -all)
  set(ENV{TESSARIN_SIM_SCENARIO} ${SCENARIO})
  set(warnings -Wall -Wextra -Werror)
  # The lines of examples/README.md, from the archive's examples folder.
  run(COMMAND ${C_COMPILER} ${warnings} -I../include c/shoot.c -L../lib -ltessarin -o ${WORK_DIR}/shoot.exe
      WORKING_DIRECTORY ${ex})
  # C++ with the run time linked in (else libstdc++-6.dll and libwinpthread-1.dll must be shipped):
  # -static alone makes ld look for a static libtessarin, so the import library is named by its
  # file, as docs/windows.md says; -static -ltessarin fails.
  run(COMMAND ${CXX_COMPILER} ${warnings} -std=c++17 -static -I../include cpp/shoot.cpp ../lib/libtessarin.dll.a
              -o ${WORK_DIR}/shoot_cpp.exe WORKING_DIRECTORY ${ex})
  file(COPY ${root}/bin/Tessarin.dll ${root}/simulator/Cr_Core.dll DESTINATION ${WORK_DIR})
  foreach(program shoot.exe shoot_cpp.exe)
    get_filename_component(dir ${WORK_DIR}/${program} DIRECTORY)
    file(REMOVE_RECURSE ${dir}/photos)
    run(COMMAND ${WINE} ${WORK_DIR}/${program} WORKING_DIRECTORY ${dir})
    file(GLOB photos ${dir}/photos/*.JPG)
    list(LENGTH photos n)
    if(NOT n EQUAL 3)
      message(FATAL_ERROR "${program} left ${n} pictures in photos, not 3")
    endif()
    if(program MATCHES "cpp")
      string(REGEX MATCHALL "shot [1-3]: [^\n]*photos[/\\\\]TSIM[0-9]+\\.JPG" named "${LAST_OUTPUT}")
      list(LENGTH named n)
      if(NOT n EQUAL 3)
        message(FATAL_ERROR "${program} named ${n} files from the trace, not 3")
      endif()
    endif()
    if(program STREQUAL "shoot_cpp.exe")
      execute_process(COMMAND ${OBJDUMP} -p ${WORK_DIR}/${program} OUTPUT_VARIABLE dump)
      if(dump MATCHES "DLL Name: lib(stdc\\+\\+|gcc_s|winpthread)")
        message(FATAL_ERROR "the -static build still needs a MinGW run-time DLL")
      endif()
    endif()
  endforeach()
  # The CMake project, with a toolchain file as a MinGW-w64 user writes one.
  file(WRITE ${WORK_DIR}/mingw.cmake "set(CMAKE_SYSTEM_NAME Windows)\nset(CMAKE_SYSTEM_PROCESSOR x86_64)\n"
             "set(CMAKE_C_COMPILER ${C_COMPILER})\nset(CMAKE_CXX_COMPILER ${CXX_COMPILER})\n")
  run(COMMAND ${CMAKE_COMMAND} -S ${ex}/cmake -B ${WORK_DIR}/cmake -G Ninja -DCMAKE_PREFIX_PATH=${root}
              -DCMAKE_TOOLCHAIN_FILE=${WORK_DIR}/mingw.cmake)
  run(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
  foreach(program shoot_c shoot_cpp)
    if(NOT EXISTS ${WORK_DIR}/cmake/${program}.exe OR NOT EXISTS ${WORK_DIR}/cmake/Tessarin.dll)
      message(FATAL_ERROR "the CMake example did not make ${program}.exe with the DLL pair beside it")
    endif()
  endforeach()
  run(COMMAND ${WINE} ${WORK_DIR}/cmake/shoot_cpp.exe WORKING_DIRECTORY ${WORK_DIR}/cmake)
  # C#: the example against the archive's assembly (the project file's references must exist).
  if(NOT MCS)
    message(FATAL_ERROR "the C# example needs mcs (mono-mcs)")
  endif()
  run(COMMAND ${MCS} -langversion:7 -warnaserror+ -nologo -r:${root}/dotnet/Tessarin.Net.dll
              -out:${WORK_DIR}/Shoot.exe ${ex}/csharp/Shoot.cs)
  file(STRINGS ${ex}/csharp/Shoot.csproj referenced REGEX "(HintPath>|Include=\"\\.\\.)")
  foreach(line IN LISTS referenced)
    if(line MATCHES "(\\.\\.\\\\[^<\"]+)")
      string(REPLACE "\\" "/" path "${CMAKE_MATCH_1}")
      if(NOT EXISTS ${ex}/csharp/${path})
        message(FATAL_ERROR "Shoot.csproj refers to ${CMAKE_MATCH_1}, which the archive does not have")
      endif()
    endif()
  endforeach()

elseif(STEP STREQUAL "pkg-config-space")
  if(NOT PKG_CONFIG)
    message("skipped: pkg-config not found")
    return()
  endif()
  # As unzipped into a folder whose name has a space.
  set(spaced "${WORK_DIR}/un zipped")
  file(COPY ${root} DESTINATION "${spaced}")
  set(top "${spaced}/${NAME}")
  file(WRITE ${WORK_DIR}/build.sh "set -e\nexport PKG_CONFIG_LIBDIR=\"$1/lib/pkgconfig\"\n"
             "eval \"$2 -o app.exe '$3' $(${PKG_CONFIG} --cflags --libs tessarin)\"\n")
  run(COMMAND sh ${WORK_DIR}/build.sh "${top}" ${C_COMPILER} ${root}/examples/c/shoot.c)
  if(NOT EXISTS ${WORK_DIR}/app.exe)
    message(FATAL_ERROR "the pkg-config line made no program")
  endif()
else()
  message(FATAL_ERROR "unknown STEP ${STEP}")
endif()
