# A toolchain file for building a host with MinGW-w64 on Linux (Debian: g++-mingw-w64-x86-64):
#   cmake -S <project> -B build --toolchain <this archive>/lib/cmake/Tessarin/mingw-w64.cmake
# Programs built here run under Wine, when it is installed, for anything CMake runs at configure
# time (this package runs tessarin.exe to check a camera maker's Cr_Core.dll).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_tessarin_triple x86_64-w64-mingw32)
# The posix thread model when installed (std::thread, std::mutex), else the default one.
foreach(_tessarin_lang C CXX)
  if(_tessarin_lang STREQUAL "C")
    set(_tessarin_tool gcc)
  else()
    set(_tessarin_tool g++)
  endif()
  if(NOT CMAKE_${_tessarin_lang}_COMPILER)
    find_program(_tessarin_compiler_${_tessarin_lang} NAMES ${_tessarin_triple}-${_tessarin_tool}-posix
                 ${_tessarin_triple}-${_tessarin_tool} NO_CACHE)
    if(_tessarin_compiler_${_tessarin_lang})
      set(CMAKE_${_tessarin_lang}_COMPILER ${_tessarin_compiler_${_tessarin_lang}})
    endif()
  endif()
endforeach()
set(CMAKE_RC_COMPILER ${_tessarin_triple}-windres)

# Target libraries and headers from MinGW-w64's folder, never the build machine's /usr;
# CMake packages (this one) from wherever CMAKE_PREFIX_PATH says.
set(CMAKE_FIND_ROOT_PATH /usr/${_tessarin_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(_tessarin_wine NAMES wine wine64 NO_CACHE)
  if(_tessarin_wine)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${_tessarin_wine})
  endif()
endif()
