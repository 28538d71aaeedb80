# The release archive's extras, from the archive tests/release unpacked (its fixture):
#   text      the notices and change log are there; on Windows every text file for people has
#             CRLF line ends (and no bare LF), elsewhere LF; SHA256SUMS beside the archive holds
#   examples  (Windows) examples/ built from the unpacked archive as its README says, with
#             MinGW-w64 (C, and C++ with -static), and its sh blocks as they stand (the CMake
#             project with the shipped toolchain file, the C# projects with xbuild and the
#             NuGet package from nuget install); the C and C++ programs run under Wine; a
#             maker's SDK folder brought along by the CMake package and both C# projects, and
#             a DLL lacking an entry point warned of at configure time
#   pkg-config-space (Windows) the pkg-config line of docs/windows.md from a folder with a space
#   links     every relative link of a shipped text has its target in the archive
#   commands  (Windows) every bin\tessarin command of a shipped text runs as written under Wine
# -DSTEP= -DPLATFORM=windows|linux -DRELEASE_DIR=<tests/release/<kind>> -DNAME=<archive's folder>
# -DSOURCE_DIR= -DWORK_DIR= -DPYTHON= -DC_COMPILER= [-DCXX_COMPILER= -DWINE= -DWINEPREFIX= -DMCS= -DPKG_CONFIG= -DSCENARIO=
#  -DXBUILD= -DNUGET= -DNUPKG= -DSTAND_IN_DIR=]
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
  # The static library's line, as the README prints it (g++ being MinGW-w64's).
  set(static_line "g++ -std=c++17 -static -DTESSARIN_API= -I../include cpp/shoot.cpp ../lib/libtessarin_static.a ../lib/libCr_Core-msvc.a -o shoot_static.exe")
  file(READ ${ex}/README.md readme)
  string(FIND "${readme}" "    ${static_line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "examples/README.md no longer prints: ${static_line}")
  endif()
  separate_arguments(static_args UNIX_COMMAND "${static_line}")
  list(POP_FRONT static_args)
  list(TRANSFORM static_args REPLACE "^shoot_static\\.exe$" "${WORK_DIR}/static/shoot_static.exe")
  file(MAKE_DIRECTORY ${WORK_DIR}/static)
  run(COMMAND ${CXX_COMPILER} ${warnings} ${static_args} WORKING_DIRECTORY ${ex})
  file(COPY ${root}/simulator/Cr_Core.dll DESTINATION ${WORK_DIR}/static)
  file(COPY ${root}/bin/Tessarin.dll ${root}/simulator/Cr_Core.dll DESTINATION ${WORK_DIR})
  foreach(program shoot.exe shoot_cpp.exe static/shoot_static.exe)
    get_filename_component(dir ${WORK_DIR}/${program} DIRECTORY)
    file(REMOVE_RECURSE ${dir}/photos)
    run(COMMAND ${WINE} ${WORK_DIR}/${program} WORKING_DIRECTORY ${dir})
    file(GLOB photos ${dir}/photos/*.JPG)
    list(LENGTH photos n)
    if(NOT n EQUAL 3)
      message(FATAL_ERROR "${program} left ${n} pictures in photos, not 3")
    endif()
    if(program MATCHES "cpp|static")
      string(REGEX MATCHALL "shot [1-3]: [^\n]*photos[/\\\\]TSIM[0-9]+\\.JPG" named "${LAST_OUTPUT}")
      list(LENGTH named n)
      if(NOT n EQUAL 3)
        message(FATAL_ERROR "${program} named ${n} files from the trace, not 3")
      endif()
    endif()
    if(program STREQUAL "static/shoot_static.exe")
      # Tessarin inside: the program imports the SDK itself, and no Tessarin.dll.
      execute_process(COMMAND ${OBJDUMP} -p ${WORK_DIR}/${program} OUTPUT_VARIABLE dump)
      if(NOT dump MATCHES "DLL Name: Cr_Core\\.dll" OR dump MATCHES "DLL Name: Tessarin")
        message(FATAL_ERROR "the static build should import Cr_Core.dll and not Tessarin.dll")
      endif()
    endif()
    if(program MATCHES "shoot_cpp.exe|shoot_static.exe")
      execute_process(COMMAND ${OBJDUMP} -p ${WORK_DIR}/${program} OUTPUT_VARIABLE dump)
      if(dump MATCHES "DLL Name: lib(stdc\\+\\+|gcc_s|winpthread)")
        message(FATAL_ERROR "the -static build still needs a MinGW run-time DLL")
      endif()
    endif()
  endforeach()
  # examples/README.md's sh blocks as they stand (the CMake project with the archive's toolchain
  # file, the C# projects with xbuild, the NuGet package installed with nuget 2.8), run by sh from
  # the examples folder of a copy of the archive, with the NuGet package where the README says
  # it lies; the bat blocks need Windows' cmd and cl, which do not run here.
  foreach(tool MCS XBUILD NUGET)
    if(NOT ${tool})
      message(FATAL_ERROR "the examples' C# lines need ${tool} (Debian: mono-mcs, mono-xbuild, nuget)")
    endif()
  endforeach()
  set(copy ${WORK_DIR}/copy)
  file(COPY ${root} DESTINATION ${copy})
  file(COPY ${NUPKG} DESTINATION ${copy})
  set(cex ${copy}/${NAME}/examples)
  file(READ ${cex}/README.md readme)
  string(REPLACE "\r\n" "\n" readme "${readme}")
  string(REGEX MATCHALL "```sh\n[^`]*```" blocks "${readme}")
  set(script "set -ex\n")
  foreach(block IN LISTS blocks)
    string(REGEX REPLACE "^```sh\n|```$" "" block "${block}")
    string(APPEND script "${block}")
  endforeach()
  foreach(want "--toolchain \"$PWD/../lib/cmake/Tessarin/mingw-w64.cmake\"" "xbuild csharp/Shoot.csproj"
               "nuget install Tessarin.Net" "xbuild csharp/ShootNuGet.csproj")
    string(FIND "${script}" "${want}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "examples/README.md's sh blocks no longer hold ${want}:\n${script}")
    endif()
  endforeach()
  file(WRITE ${WORK_DIR}/readme.sh "${script}")
  # The MinGW-w64 compilers, nuget's home and xbuild as the README's reader has them on PATH.
  get_filename_component(mingw_bin ${C_COMPILER} DIRECTORY)
  set(ENV{PATH} "${mingw_bin}:$ENV{PATH}")
  set(ENV{HOME} ${WORK_DIR}/home)
  run(COMMAND sh ${WORK_DIR}/readme.sh WORKING_DIRECTORY ${cex})
  if("${LAST_OUTPUT}${LAST_ERROR}" MATCHES "[Ww]arning[^\n]*(not found|does not exist)|warning CS[0-9]+")
    message(FATAL_ERROR "the examples' lines warn of something missing:\n${LAST_OUTPUT}${LAST_ERROR}")
  endif()
  foreach(file cmake/build/shoot_c.exe cmake/build/shoot_cpp.exe cmake/build/Tessarin.dll cmake/build/Cr_Core.dll
               csharp/bin/Release/Shoot.exe csharp/bin/Release/Tessarin.Net.dll csharp/bin/Release/Tessarin.dll
               csharp/bin/Release/Cr_Core.dll csharp/bin/NuGet/Shoot.exe csharp/bin/NuGet/Tessarin.Net.dll
               csharp/bin/NuGet/Tessarin.dll csharp/bin/NuGet/Cr_Core.dll)
    string(REPLACE "cmake/build/" "build/" file "${file}")
    if(NOT EXISTS ${cex}/${file})
      message(FATAL_ERROR "the examples' lines did not make examples/${file}")
    endif()
  endforeach()
  run(COMMAND ${WINE} ${cex}/build/shoot_cpp.exe WORKING_DIRECTORY ${cex}/build)
  if(EXISTS ${WINEPREFIX}/drive_c/windows/mono)
    run(COMMAND ${WINE} ${cex}/csharp/bin/Release/Shoot.exe WORKING_DIRECTORY ${cex}/csharp/bin/Release)
  else()
    message("Shoot.exe built, not run: this Wine prefix has no .NET runtime (wine-mono)")
  endif()

  # A maker's SDK folder (the MSVC-ABI stand-in and a helper DLL beside it): the CMake package and
  # both C# projects bring every DLL of it; the CMake package checks its entry points at configure
  # time, and warns naming the one a DLL lacks.
  set(sdk ${WORK_DIR}/maker-sdk)
  file(MAKE_DIRECTORY ${sdk})
  file(COPY ${STAND_IN_DIR}/stand-in/Cr_Core.dll DESTINATION ${sdk})
  file(COPY_FILE ${root}/bin/Tessarin.dll ${sdk}/Maker_Helper.dll)
  set(toolchain ${copy}/${NAME}/lib/cmake/Tessarin/mingw-w64.cmake)
  set(ENV{WINEPREFIX} ${WINEPREFIX})
  run(COMMAND ${CMAKE_COMMAND} -S ${cex}/cmake -B ${WORK_DIR}/sdk-build --toolchain ${toolchain}
              -DTESSARIN_SDK_DLL=${sdk}/Cr_Core.dll)
  if(NOT LAST_OUTPUT MATCHES "Tessarin: [^\n]*Cr_Core.dll exports every SDK entry point Tessarin needs")
    message(FATAL_ERROR "configuring with the stand-in did not check it:\n${LAST_OUTPUT}${LAST_ERROR}")
  endif()
  run(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/sdk-build)
  foreach(dir ${WORK_DIR}/sdk-build ${cex}/csharp/bin/Release ${cex}/csharp/bin/NuGet)
    if(NOT dir STREQUAL "${WORK_DIR}/sdk-build")
      get_filename_component(config ${dir} NAME)
      set(project Shoot.csproj)
      if(config STREQUAL "NuGet")
        set(project ShootNuGet.csproj)
      endif()
      file(REMOVE ${dir}/Cr_Core.dll)
      run(COMMAND ${XBUILD} /nologo /v:minimal csharp/${project} /p:TessarinSdkDir=${sdk} WORKING_DIRECTORY ${cex})
      if(LAST_OUTPUT MATCHES "[Ww]arning[^\n]*not found")
        message(FATAL_ERROR "xbuild ${project} warns of something not found:\n${LAST_OUTPUT}")
      endif()
    endif()
    file(SHA256 ${dir}/Cr_Core.dll got)
    file(SHA256 ${sdk}/Cr_Core.dll want)
    if(NOT EXISTS ${dir}/Maker_Helper.dll OR NOT got STREQUAL want)
      message(FATAL_ERROR "${dir} did not get the maker's Cr_Core.dll and the DLL beside it")
    endif()
  endforeach()
  run(COMMAND ${WINE} shoot_c.exe WORKING_DIRECTORY ${WORK_DIR}/sdk-build)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${cex}/cmake -B ${WORK_DIR}/sdk-build-missing --toolchain ${toolchain}
                          -DTESSARIN_SDK_DLL=${STAND_IN_DIR}/stand-in-without-send-command/Cr_Core.dll
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
  message("configuring with a DLL that lacks SendCommand: exit ${rc}\n${err}")
  # CMake wraps a warning's text at a width, so where its lines break depends on the path's length.
  string(REGEX REPLACE "[ \n]+" " " flat "${err}")
  if(NOT rc EQUAL 0 OR NOT flat MATCHES "lacks 1 of the SDK entry points[^:]*: SCRSDK::SendCommand")
    message(FATAL_ERROR "configuring should warn that SCRSDK::SendCommand is missing")
  endif()

elseif(STEP STREQUAL "links")
  run(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_links.py ${root})

elseif(STEP STREQUAL "commands")
  # In a copy (the commands write photos into the current folder), with C:\CameraSdk\Cr_Core.dll,
  # the maker's DLL of the texts, made the MSVC-ABI stand-in for the run.
  set(ENV{WINEPREFIX} ${WINEPREFIX})
  set(ENV{WINEDEBUG} -all)
  set(ENV{TESSARIN_SIM_SCENARIO} ${SCENARIO})
  file(COPY ${root} DESTINATION ${WORK_DIR}/copy)
  set(maker ${WINEPREFIX}/drive_c/CameraSdk)
  file(REMOVE_RECURSE ${maker})
  file(MAKE_DIRECTORY ${maker})
  file(COPY ${STAND_IN_DIR}/stand-in/Cr_Core.dll DESTINATION ${maker})
  execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_commands.py ${WORK_DIR}/copy/${NAME} ${WINE} 8
                  RESULT_VARIABLE rc TIMEOUT 500)
  file(REMOVE_RECURSE ${maker})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "a command the archive's texts print does not run as written (${rc})")
  endif()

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
