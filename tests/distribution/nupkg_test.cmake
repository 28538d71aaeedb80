# The NuGet package, unpacked: its files, its metadata, the native DLL it carries, and what
# its build targets copy into an application's output folder in each of their settings
# (evaluated by Mono's xbuild, as MSBuild evaluates them).
# -DNUPKG= -DVERSION= -DOBJDUMP= -DWORK_DIR= [-DXBUILD= -DARCHIVE_ROOT=<the unpacked zip>]
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../support/same_set.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/pkg)
if(NOT EXISTS ${NUPKG})
  message(FATAL_ERROR "${NUPKG} is missing: build the target tessarin_nuget")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${NUPKG} WORKING_DIRECTORY ${WORK_DIR}/pkg RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NUPKG} does not unpack as a zip (${rc})")
endif()
set(pkg ${WORK_DIR}/pkg)

# nuget's own parts (_rels, [Content_Types].xml, package/services) besides ours.
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${pkg} ${pkg}/*)
list(FILTER found EXCLUDE REGEX "^(_rels/\\.rels|\\[Content_Types\\]\\.xml|package/services/metadata/core-properties/[0-9a-f]+\\.psmdcp)$")
set(expected Tessarin.Net.nuspec README.txt LICENSE.txt lib/net45/Tessarin.Net.dll lib/net45/Tessarin.Net.xml
    runtimes/win-x64/native/Tessarin.dll simulator/win-x64/Cr_Core.dll build/Tessarin.Net.targets
    buildTransitive/Tessarin.Net.targets)
list(SORT found)
message("files: ${found}")
tessarin_expect_same_set(found expected "the package's files differ from the list")

file(READ ${pkg}/Tessarin.Net.nuspec nuspec)
foreach(want "<id>Tessarin.Net</id>" "<version>${VERSION}</version>")
  string(FIND "${nuspec}" "${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the nuspec lacks ${want}:\n${nuspec}")
  endif()
endforeach()
file(STRINGS ${pkg}/lib/net45/Tessarin.Net.dll framework REGEX "\\.NETFramework,Version=v4\\.5")
if(NOT framework)
  message(FATAL_ERROR "Tessarin.Net.dll does not say it targets .NET Framework 4.5")
endif()

# The native DLL: 64-bit, stripped, and with the listener besides the 22.
foreach(dll runtimes/win-x64/native/Tessarin.dll simulator/win-x64/Cr_Core.dll)
  execute_process(COMMAND ${OBJDUMP} -p -h ${pkg}/${dll} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT dump MATCHES "file format pei-x86-64")
    message(FATAL_ERROR "${dll} is not a 64-bit PE file")
  endif()
  if(dump MATCHES "\\.debug_info")
    message(FATAL_ERROR "${dll} carries debug information: the package ships stripped DLLs")
  endif()
endforeach()
# One build of each: the package's DLLs are the zip's, byte for byte.
if(ARCHIVE_ROOT)
  foreach(pair "runtimes/win-x64/native/Tessarin.dll|bin/Tessarin.dll" "simulator/win-x64/Cr_Core.dll|simulator/Cr_Core.dll")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 in_package)
    list(GET pair 1 in_zip)
    file(SHA256 ${pkg}/${in_package} package_hash)
    file(SHA256 ${ARCHIVE_ROOT}/${in_zip} zip_hash)
    file(SIZE ${pkg}/${in_package} package_size)
    file(SIZE ${ARCHIVE_ROOT}/${in_zip} zip_size)
    message("${in_package}: ${package_size} bytes, the zip's ${in_zip}: ${zip_size} bytes")
    if(NOT package_hash STREQUAL zip_hash)
      message(FATAL_ERROR "the package's ${in_package} is not the zip's ${in_zip}")
    endif()
  endforeach()
endif()
execute_process(COMMAND ${OBJDUMP} -p ${pkg}/runtimes/win-x64/native/Tessarin.dll OUTPUT_VARIABLE dump)
foreach(name Sony_Initialize Sony_Shoot Tessarin_SetDebugListener)
  if(NOT dump MATCHES "\\] ${name}\n")
    message(FATAL_ERROR "the package's Tessarin.dll does not export ${name}")
  endif()
endforeach()

if(NOT XBUILD)
  message("skipped: the build targets' copying needs xbuild (mono-xbuild)")
  return()
endif()
# What the targets add to the output: the None items they mark for copying, and their own target.
file(WRITE ${WORK_DIR}/Copy.proj [=[
<Project DefaultTargets="CopyNative;TessarinCopySdk" xmlns="http://schemas.microsoft.com/developer/msbuild/2003">
  <Import Project="pkg/build/Tessarin.Net.targets" />
  <Target Name="CopyNative">
    <Copy SourceFiles="@(None)" DestinationFiles="@(None->'$(OutDir)%(Link)')" Condition="'%(None.CopyToOutputDirectory)' == 'PreserveNewest'" />
  </Target>
</Project>
]=])
file(MAKE_DIRECTORY ${WORK_DIR}/sdk)
file(TOUCH ${WORK_DIR}/sdk/Cr_Core.dll ${WORK_DIR}/sdk/Maker_Helper.dll)
set(cases
  "default|Tessarin.dll"
  "/p:TessarinUseSimulator=true|Cr_Core.dll,Tessarin.dll"
  "/p:TessarinSdkDir=${WORK_DIR}/sdk|Cr_Core.dll,Maker_Helper.dll,Tessarin.dll"
  "/p:TessarinSdkDir=${WORK_DIR}/sdk,/p:TessarinUseSimulator=true|Cr_Core.dll,Tessarin.dll"
  "/p:TessarinCopyNative=false|")
set(n 0)
foreach(case IN LISTS cases)
  # "<properties>|<files>", each a comma-separated list
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 properties)
  list(GET parts 1 want)
  string(REPLACE "," ";" properties "${properties}")
  string(REPLACE "," ";" want "${want}")
  if(properties STREQUAL "default")
    set(properties "")
  endif()
  math(EXPR n "${n} + 1")
  set(out ${WORK_DIR}/out${n}/)
  execute_process(COMMAND ${XBUILD} /nologo /v:minimal Copy.proj /p:OutDir=${out} ${properties}
                  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log TIMEOUT 120)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "xbuild ${properties} failed (${rc}):\n${log}")
  endif()
  file(GLOB got RELATIVE ${out} ${out}*)
  list(SORT got)
  message("${properties}: ${got}")
  if(NOT "${got}" STREQUAL "${want}")
    message(FATAL_ERROR "with ${properties} the targets copy '${got}', not '${want}'")
  endif()
endforeach()
