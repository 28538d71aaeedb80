# Cross build for 64-bit Windows with MinGW-w64 (posix thread model, for std::thread),
# tests run under Wine. Every binary carries its own C++ runtime and winpthread, so
# only Windows system DLLs, Cr_Core.dll and Tessarin.dll are ever imported.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESSARIN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESSARIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSARIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSARIN_MINGW_TRIPLE}-windres)

# Never search the build machine's /usr for target libraries or headers; header-only
# packages that are safe to share come in through a build-local include directory.
set(CMAKE_FIND_ROOT_PATH /usr/${TESSARIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static on a DLL or exe links libgcc, libstdc++ and winpthread in; the system
# libraries stay imports because MinGW's libkernel32.a etc. are import libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Only the header-only packages (JSON, stb, CLI11), never all of /usr/include (glibc's headers):
# <build>/host-headers/include holds links to just those, and is searched as a root.
set(TESSARIN_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
foreach(dir nlohmann stb CLI)
  if(EXISTS /usr/include/${dir} AND NOT EXISTS ${TESSARIN_HOST_HEADERS}/include/${dir})
    file(MAKE_DIRECTORY ${TESSARIN_HOST_HEADERS}/include)
    file(CREATE_LINK /usr/include/${dir} ${TESSARIN_HOST_HEADERS}/include/${dir} SYMBOLIC)
  endif()
endforeach()
list(APPEND CMAKE_FIND_ROOT_PATH ${TESSARIN_HOST_HEADERS})
list(APPEND CMAKE_INCLUDE_PATH ${TESSARIN_HOST_HEADERS}/include)
# Even a search that skips the root path must not land on the host's headers.
list(APPEND CMAKE_IGNORE_PATH /usr/include /usr/local/include)

# GoogleTest has no MinGW build in Debian; the tests build it from Debian's source package.
set(TESSARIN_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")

# Test executables run under Wine, in a prefix of the build's own.
find_program(TESSARIN_WINE NAMES wine wine64)
if(TESSARIN_WINE)
  set(TESSARIN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix for running the tests")
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${TESSARIN_WINEPREFIX} WINEDEBUG=-all
      sh ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run.sh ${TESSARIN_WINE})
endif()
# Listing a test binary's cases starts Wine: do it when ctest runs, not at every build.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
