# The version is written once, in include/tessarin.h (TESSARIN_VERSION_MAJOR/MINOR/PATCH);
# project() and everything after it (package names, version resources, the tool's
# --version, the CMake package's version file) take it from there.
set(_TESSARIN_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TESSARIN_HEADER ${CMAKE_CURRENT_LIST_DIR}/../include/tessarin.h)
function(tessarin_header_version out)
  file(STRINGS ${TESSARIN_HEADER} lines
       REGEX "^#define TESSARIN_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+ *$")
  foreach(part MAJOR MINOR PATCH)
    set(${part} "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^#define TESSARIN_VERSION_${part} +([0-9]+)")
        set(${part} ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(${part} STREQUAL "")
      message(FATAL_ERROR "include/tessarin.h does not define TESSARIN_VERSION_${part} as a number")
    endif()
  endforeach()
  set(${out} ${MAJOR}.${MINOR}.${PATCH} PARENT_SCOPE)
endfunction()

# tessarin_version_resource(<target> <file name> <description> [UTF8_ACP]): a
# VERSIONINFO resource, so that Explorer's Details tab and GetFileVersionInfo show
# the version. UTF8_ACP (programs only) adds the manifest that makes UTF-8 the
# process's ANSI code page.
function(tessarin_version_resource target file_name description)
  if(NOT WIN32 OR NOT TARGET ${target})
    return()
  endif()
  set(TESSARIN_RC_MANIFEST "")
  if("UTF8_ACP" IN_LIST ARGN)
    set(TESSARIN_RC_MANIFEST "CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${_TESSARIN_CMAKE_DIR}/utf8-acp.manifest\"")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(TESSARIN_RC_FILETYPE VFT_APP)
  else()
    set(TESSARIN_RC_FILETYPE VFT_DLL)
  endif()
  set(TESSARIN_RC_FILENAME ${file_name})
  set(TESSARIN_RC_DESCRIPTION ${description})
  get_filename_component(TESSARIN_RC_INTERNALNAME ${file_name} NAME_WE)
  set(rc ${PROJECT_BINARY_DIR}/version-resources/${target}.rc)
  configure_file(${_TESSARIN_CMAKE_DIR}/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
