# cpack packs what cmake --install installs: Tessarin-<version>-win64.zip from the
# Windows cross build, Tessarin-<version>-linux-<cpu>.tar.gz from a Linux build.
set(CPACK_PACKAGE_NAME Tessarin)
set(CPACK_PACKAGE_VENDOR "Tessarin developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
# One folder of that name inside the archive; no debug information in the binaries.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# SHA256SUMS beside the archives, in the form sha256sum -c reads: every file of the folder
# the archive lands in (the NuGet package and the debug archive too).
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/Checksums.cmake)
include(CPack)

# Debug information of the Windows binaries, beside the stripped release, in
# Tessarin-<version>-win64-debug.zip: each shipped binary is compiled with DWARF 4 (Wine 8's
# winedbg reads no DWARF 5, GCC 12's default) and linked by lld, which writes a PDB of its public
# symbols (for Visual Studio and WinDbg); its DWARF goes into <file>.debug, which the installed,
# stripped binary names in a .gnu_debuglink (for gdb); and the unstripped binaries go along too
# (winedbg reads DWARF only from the binary itself).
if(WIN32)
  find_program(TESSARIN_LD_LLD NAMES ld.lld)
  set(symbols_default OFF)
  if(TESSARIN_LD_LLD)
    set(symbols_default ON)
  endif()
  option(TESSARIN_SYMBOLS "Windows: PDB and DWARF debug files of the shipped binaries (needs ld.lld)" ${symbols_default})
  if(TESSARIN_SYMBOLS)
    if(NOT TESSARIN_LD_LLD)
      message(FATAL_ERROR "TESSARIN_SYMBOLS needs ld.lld (lld)")
    endif()
    set(shipped tessarin Cr_Core)
    if(TARGET tessarin_cli)
      list(APPEND shipped tessarin_cli)
    endif()
    set(debug_files "")
    set(unstripped "")
    foreach(target IN LISTS shipped ITEMS tessarin_objs tessarin_host)
      if(TARGET ${target})
        target_compile_options(${target} PRIVATE -g -gdwarf-4)
      endif()
    endforeach()
    foreach(target IN LISTS shipped)
      list(APPEND unstripped $<TARGET_FILE:${target}>)
      # <file>.pdb: Tessarin.dll's and tessarin.exe's base names differ only in case.
      target_link_options(${target} PRIVATE -fuse-ld=lld "-Wl,--pdb=$<TARGET_FILE:${target}>.pdb")
      set(debug $<TARGET_FILE:${target}>.debug)
      add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debug-archive/${target}.stamp
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug}
        COMMAND ${CMAKE_COMMAND} -E touch ${PROJECT_BINARY_DIR}/debug-archive/${target}.stamp
        DEPENDS ${target} COMMENT "DWARF of ${target} into its .debug file" VERBATIM)
      list(APPEND debug_stamps ${PROJECT_BINARY_DIR}/debug-archive/${target}.stamp)
      list(APPEND debug_files $<TARGET_FILE:${target}>.pdb ${debug})
    endforeach()
    set(debug_name Tessarin-${PROJECT_VERSION}-win64-debug)
    set(debug_stage ${PROJECT_BINARY_DIR}/debug-archive/${debug_name})
    set(debug_zip ${PROJECT_BINARY_DIR}/packages/${debug_name}.zip)
    include(${PROJECT_SOURCE_DIR}/cmake/TextFiles.cmake)
    tessarin_text_files(debug_readme ${PROJECT_BINARY_DIR}/debug-archive ${PROJECT_SOURCE_DIR}/packaging/README.debug.txt)
    add_custom_command(OUTPUT ${debug_zip}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${debug_stage}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${debug_stage}/bin ${debug_stage}/unstripped ${PROJECT_BINARY_DIR}/packages
      COMMAND ${CMAKE_COMMAND} -E copy ${debug_files} ${debug_stage}/bin
      COMMAND ${CMAKE_COMMAND} -E copy ${unstripped} ${debug_stage}/unstripped
      COMMAND ${CMAKE_COMMAND} -E copy ${debug_readme} ${debug_stage}/README.txt
      COMMAND ${CMAKE_COMMAND} -E tar cf ${debug_zip} --format=zip ${debug_name}
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/debug-archive
      DEPENDS ${debug_stamps} ${debug_readme} COMMENT "Debug archive: ${debug_name}.zip" VERBATIM)
    add_custom_target(tessarin_debug_archive ALL DEPENDS ${debug_zip})
  endif()
endif()

# One build of each shipped Windows binary, stripped (and naming its .debug file, where gdb
# looks for it) once, into shipped/: the zip's copy is installed over the one cmake --install
# strips, and the NuGet package takes the same file, so the two are byte for byte the same.
if(WIN32)
  set(TESSARIN_SHIPPED_DIR ${PROJECT_BINARY_DIR}/shipped)
  set(shipped_outputs "")
  foreach(target IN ITEMS tessarin Cr_Core tessarin_cli)
    if(NOT TARGET ${target})
      continue()
    endif()
    set(dest ${CMAKE_INSTALL_BINDIR})
    if(target STREQUAL "Cr_Core")
      set(dest simulator)
    endif()
    set(file_name $<TARGET_FILE_NAME:${target}>)
    set(out ${TESSARIN_SHIPPED_DIR}/${target}.stripped)
    set(link_commands "")
    set(link_depends "")
    if(TESSARIN_SYMBOLS)
      set(link_commands COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug ${out})
      set(link_depends ${PROJECT_BINARY_DIR}/debug-archive/${target}.stamp)
    endif()
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${TESSARIN_SHIPPED_DIR}
      COMMAND ${CMAKE_STRIP} -o ${out} $<TARGET_FILE:${target}>
      ${link_commands}
      DEPENDS ${target} ${link_depends} COMMENT "The shipped copy of ${target}" VERBATIM)
    list(APPEND shipped_outputs ${out})
    install(CODE "file(COPY_FILE \"${out}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dest}/${file_name}\")")
  endforeach()
  add_custom_target(tessarin_shipped ALL DEPENDS ${shipped_outputs})
  if(TARGET tessarin_nuget)
    add_dependencies(tessarin_nuget tessarin_shipped)
  endif()
endif()
