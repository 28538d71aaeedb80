# cmake --install: the header, the library with Cr_Core beside it, the tessarin
# tool, a CMake package (find_package(Tessarin) -> Tessarin::tessarin) and tessarin.pc.
# The Python package's rule is in bindings/CMakeLists.txt.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TESSARIN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tessarin CACHE STRING
    "Where the CMake package files go, relative to the prefix")

# Cr_Core goes beside the library, which loads it from its own folder; it is in
# the export set only because the library's link records it.
install(TARGETS tessarin Cr_Core EXPORT TessarinTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tessarin.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET tessarin_cli)
  install(TARGETS tessarin_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT TessarinTargets NAMESPACE Tessarin:: DESTINATION ${TESSARIN_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TessarinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TessarinConfig.cmake INSTALL_DESTINATION ${TESSARIN_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TessarinConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TessarinConfig.cmake ${PROJECT_BINARY_DIR}/TessarinConfigVersion.cmake
  DESTINATION ${TESSARIN_INSTALL_CMAKEDIR})

# pkg-config: paths relative to the .pc file, so the tree can be installed under any prefix.
file(RELATIVE_PATH TESSARIN_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TESSARIN_PC_TO_PREFIX "${TESSARIN_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/tessarin.pc.in ${PROJECT_BINARY_DIR}/tessarin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tessarin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
