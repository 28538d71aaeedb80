# cmake --install: the header, the library with Cr_Core beside it, the tessarin
# tool, a CMake package (find_package(Tessarin) -> Tessarin::tessarin) and tessarin.pc.
# The Python package's rule is in bindings/CMakeLists.txt.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TESSARIN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tessarin CACHE STRING
    "Where the CMake package files go, relative to the prefix")

# On Linux Cr_Core (the simulator) goes beside the library, which loads it from its
# own folder, and is in the export set because the library's link records it. On
# Windows the simulator goes into a folder of its own, so that bin\ holds nothing a
# developer must not ship; the CMake package makes its SDK runtime target itself.
if(WIN32)
  install(TARGETS tessarin EXPORT TessarinTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(TARGETS Cr_Core RUNTIME DESTINATION simulator)
  install(FILES ${TESSARIN_SDK_MSVC_IMPLIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  include(${PROJECT_SOURCE_DIR}/cmake/StaticLibrary.cmake)
else()
  install(TARGETS tessarin Cr_Core EXPORT TessarinTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
if(WIN32)
  # A host links Tessarin only; the export list and the MSVC import library go with it.
  install(FILES ${TESSARIN_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME Tessarin.def)
  get_target_property(msvc_implib tessarin TESSARIN_MSVC_IMPLIB)
  install(FILES ${msvc_implib} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set(TESSARIN_INSTALL_DOCDIR .)
  set(TESSARIN_README ${PROJECT_SOURCE_DIR}/packaging/README.windows.txt)
else()
  set(TESSARIN_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
  set(TESSARIN_README ${PROJECT_SOURCE_DIR}/packaging/README.linux.txt)
endif()
configure_file(${TESSARIN_README} ${PROJECT_BINARY_DIR}/README.txt @ONLY)
set(docs ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_SOURCE_DIR}/LICENSE
    ${PROJECT_SOURCE_DIR}/packaging/THIRD-PARTY-NOTICES.txt ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set(header ${PROJECT_SOURCE_DIR}/include/tessarin.h)
if(WIN32)
  # Text for people (readmes, notices, the header, the examples) with CRLF line ends; what
  # tools read (tessarin.pc, the .cmake files, Tessarin.def) keeps LF, which they read as well.
  include(${PROJECT_SOURCE_DIR}/cmake/TextFiles.cmake)
  tessarin_text_files(docs ${PROJECT_BINARY_DIR}/crlf ${docs})
  tessarin_text_files(header ${PROJECT_BINARY_DIR}/crlf/include ${header})
endif()
install(FILES ${docs} DESTINATION ${TESSARIN_INSTALL_DOCDIR})
install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  # examples/: the C, C++, CMake and C# consumers, each built from the unpacked archive by a test.
  set(examples ${PROJECT_SOURCE_DIR}/examples)
  # The two that name the version (the NuGet package's).
  configure_file(${examples}/README.md ${PROJECT_BINARY_DIR}/examples-versioned/README.md @ONLY)
  configure_file(${examples}/csharp/ShootNuGet.csproj ${PROJECT_BINARY_DIR}/examples-versioned/ShootNuGet.csproj @ONLY)
  set(versioned ${PROJECT_BINARY_DIR}/examples-versioned)
  foreach(folder "|${versioned}/README.md" "c|${PROJECT_SOURCE_DIR}/docs/examples/shoot.c"
                 "cpp|${examples}/cpp/shoot.cpp" "cmake|${examples}/cmake/CMakeLists.txt"
                 "python|${PROJECT_SOURCE_DIR}/docs/examples/shoot.py"
                 "csharp|${PROJECT_SOURCE_DIR}/docs/examples/Shoot.cs;${examples}/csharp/Shoot.csproj;${versioned}/ShootNuGet.csproj")
    string(REPLACE "|" ";" parts "${folder}")
    list(POP_FRONT parts sub)
    tessarin_text_files(files ${PROJECT_BINARY_DIR}/crlf/examples/${sub} ${parts})
    install(FILES ${files} DESTINATION examples/${sub})
  endforeach()
  # The guides a shipped text or message points to; the API reference's examples are in
  # examples\<language>\ here.
  set(docs_src ${PROJECT_SOURCE_DIR}/docs)
  tessarin_text_files(guides ${PROJECT_BINARY_DIR}/crlf/docs ${docs_src}/windows.md ${docs_src}/porting.md
                      ${docs_src}/serve.md ${docs_src}/simulator.md ${docs_src}/cli.md ${docs_src}/rig.md)
  tessarin_text_file_replaced(api ${PROJECT_BINARY_DIR}/crlf/docs ${docs_src}/api.md
                              "(examples/shoot.c)" "(../examples/c/shoot.c)"
                              "(examples/Shoot.cs)" "(../examples/csharp/Shoot.cs)"
                              "(examples/shoot.py)" "(../examples/python/shoot.py)")
  install(FILES ${guides} ${api} DESTINATION docs)
  install(FILES ${docs_src}/images/serve.png DESTINATION docs/images)
endif()
if(TARGET tessarin_cli)
  install(TARGETS tessarin_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT TessarinTargets NAMESPACE Tessarin:: DESTINATION ${TESSARIN_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TessarinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TessarinConfig.cmake INSTALL_DESTINATION ${TESSARIN_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TessarinConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TessarinConfig.cmake ${PROJECT_BINARY_DIR}/TessarinConfigVersion.cmake
  DESTINATION ${TESSARIN_INSTALL_CMAKEDIR})
if(WIN32)
  # For cross-building a host with MinGW-w64: --toolchain <prefix>/lib/cmake/Tessarin/mingw-w64.cmake
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/mingw-w64.cmake DESTINATION ${TESSARIN_INSTALL_CMAKEDIR})
endif()

# pkg-config: paths relative to the .pc file, so the tree can be installed under any prefix.
file(RELATIVE_PATH TESSARIN_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TESSARIN_PC_TO_PREFIX "${TESSARIN_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/tessarin.pc.in ${PROJECT_BINARY_DIR}/tessarin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tessarin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
