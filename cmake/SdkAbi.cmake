# Windows: the camera SDK's link names in the MSVC x64 C++ ABI, which a maker's
# Cr_Core.dll exports, derived from src/sdk/scrsdk.h at build time
# (sdk_abi_names.cmake). Gives
#   TESSARIN_SDK_IMPLIB       an import library that links MinGW code's references
#                             to the SDK to Cr_Core.dll's MSVC names (Tessarin.dll);
#   TESSARIN_SDK_EXPORTS_DEF  the .def that makes a MinGW-built SDK (the simulator)
#                             export those names;
#   TESSARIN_SDK_NAMES        the pairs, "GCC-name MSVC-name" a line;
#   TESSARIN_SDK_MSVC_IMPLIB  Cr_Core.lib, an import library of the SDK by those names,
#                             for the CMake package's SDK runtime target;
# and the target tessarin_sdk_abi that makes them.
find_program(TESSARIN_MSVC_CLANG NAMES clang clang-14 REQUIRED)
find_program(TESSARIN_GNU_DLLTOOL NAMES ${TESSARIN_MINGW_TRIPLE}-dlltool x86_64-w64-mingw32-dlltool REQUIRED)
find_program(TESSARIN_PE_NM NAMES ${TESSARIN_MINGW_TRIPLE}-nm x86_64-w64-mingw32-nm REQUIRED)

set(TESSARIN_SDK_ABI_DIR ${PROJECT_BINARY_DIR}/sdk-abi)
set(TESSARIN_SDK_NAMES ${TESSARIN_SDK_ABI_DIR}/names.txt)
set(TESSARIN_SDK_EXPORTS_DEF ${TESSARIN_SDK_ABI_DIR}/Cr_Core-exports.def)
set(TESSARIN_SDK_IMPLIB ${TESSARIN_SDK_ABI_DIR}/libCr_Core-msvc.a)
set(TESSARIN_SDK_MSVC_IMPLIB ${TESSARIN_SDK_ABI_DIR}/Cr_Core.lib)
set(_tessarin_sdk_uses ${CMAKE_CURRENT_LIST_DIR}/sdk_abi_uses.txt)
add_custom_command(
  OUTPUT ${TESSARIN_SDK_NAMES} ${TESSARIN_SDK_EXPORTS_DEF} ${TESSARIN_SDK_ABI_DIR}/Cr_Core-msvc.def
         ${TESSARIN_SDK_ABI_DIR}/Cr_Core.def
  COMMAND ${CMAKE_COMMAND} -DUSES=${_tessarin_sdk_uses} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DOUT_DIR=${TESSARIN_SDK_ABI_DIR} -DGNU_CXX=${CMAKE_CXX_COMPILER} -DCLANG=${TESSARIN_MSVC_CLANG}
          -DNM=${TESSARIN_PE_NM} -P ${CMAKE_CURRENT_LIST_DIR}/sdk_abi_names.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/sdk_abi_names.cmake ${_tessarin_sdk_uses} ${PROJECT_SOURCE_DIR}/src/sdk/scrsdk.h
  COMMENT "Deriving the SDK's MSVC link names from src/sdk/scrsdk.h" VERBATIM)
add_custom_command(
  OUTPUT ${TESSARIN_SDK_IMPLIB}
  COMMAND ${TESSARIN_GNU_DLLTOOL} -m i386:x86-64 -d ${TESSARIN_SDK_ABI_DIR}/Cr_Core-msvc.def -l ${TESSARIN_SDK_IMPLIB}
  DEPENDS ${TESSARIN_SDK_ABI_DIR}/Cr_Core-msvc.def VERBATIM)
add_custom_command(
  OUTPUT ${TESSARIN_SDK_MSVC_IMPLIB}
  COMMAND ${TESSARIN_GNU_DLLTOOL} -m i386:x86-64 -d ${TESSARIN_SDK_ABI_DIR}/Cr_Core.def -l ${TESSARIN_SDK_MSVC_IMPLIB}
  DEPENDS ${TESSARIN_SDK_ABI_DIR}/Cr_Core.def VERBATIM)
add_custom_target(tessarin_sdk_abi ALL
  DEPENDS ${TESSARIN_SDK_IMPLIB} ${TESSARIN_SDK_EXPORTS_DEF} ${TESSARIN_SDK_NAMES} ${TESSARIN_SDK_MSVC_IMPLIB})
