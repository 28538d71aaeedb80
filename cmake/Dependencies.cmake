# Header-only packages, looked up once for the whole tree: the package's own CMake
# files when present, else the plain include folder (as in the MinGW cross build).
find_package(nlohmann_json 3 QUIET)
add_library(tessarin_json INTERFACE)
if(nlohmann_json_FOUND)
  target_link_libraries(tessarin_json INTERFACE nlohmann_json::nlohmann_json)
else()
  find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
  target_include_directories(tessarin_json SYSTEM INTERFACE ${NLOHMANN_JSON_INCLUDE_DIR})
endif()

find_path(STB_INCLUDE_DIR stb_image_write.h PATH_SUFFIXES stb REQUIRED)
add_library(tessarin_stb INTERFACE)
target_include_directories(tessarin_stb SYSTEM INTERFACE ${STB_INCLUDE_DIR})

# For the test folders that run Python: finds the interpreter, or returns from
# the calling folder, whose tests (${what}) are then not registered.
macro(tessarin_require_python what)
  if(TESSARIN_PYTHON_ENABLED)
    find_package(Python3 COMPONENTS Interpreter)
    tessarin_part_need(PYTHON Python3_Interpreter_FOUND "python3 (Debian: python3), for ${what}")
  endif()
  if(NOT TESSARIN_PYTHON_ENABLED)
    return()
  endif()
endmacro()

# Optional parts. Each is a cache variable TESSARIN_<PART>, AUTO (the default),
# ON or OFF. AUTO builds or registers the part when what it needs is there, and
# otherwise leaves it out and says so; ON fails the configure, naming what is
# missing; OFF leaves it out. The environment variable TESSARIN_REQUIRE, a list
# of parts (lower case, comma or space separated) or "all", turns AUTO into ON
# at every configure, so that one setting asks a whole run for every part.
#
# A part's folder asks for its needs with tessarin_part_need() and reads
# TESSARIN_<PART>_ENABLED; the configure ends with one line per part.
set(TESSARIN_PARTS "")
macro(tessarin_part part doc)
  set(TESSARIN_${part} AUTO CACHE STRING "${doc}: AUTO, ON or OFF")
  set_property(CACHE TESSARIN_${part} PROPERTY STRINGS AUTO ON OFF)
  string(TOUPPER "${TESSARIN_${part}}" TESSARIN_${part}_MODE)
  if(NOT TESSARIN_${part}_MODE MATCHES "^(AUTO|ON|OFF|YES|NO|TRUE|FALSE|1|0)$")
    message(FATAL_ERROR "TESSARIN_${part} is '${TESSARIN_${part}}': AUTO, ON or OFF")
  endif()
  if(TESSARIN_${part}_MODE STREQUAL "AUTO")
    string(TOLOWER "$ENV{TESSARIN_REQUIRE}" _required)
    string(REGEX REPLACE "[, \t]+" ";" _required "${_required}")
    string(TOLOWER "${part}" _name)
    if("all" IN_LIST _required OR _name IN_LIST _required)
      set(TESSARIN_${part}_MODE ON)
    endif()
  elseif(TESSARIN_${part}_MODE)
    set(TESSARIN_${part}_MODE ON)
  else()
    set(TESSARIN_${part}_MODE OFF)
  endif()
  if(TESSARIN_${part}_MODE STREQUAL "OFF")
    set(TESSARIN_${part}_ENABLED OFF)
    set_property(GLOBAL PROPERTY TESSARIN_${part}_SAYS "off")
  else()
    set(TESSARIN_${part}_ENABLED ON)
    set_property(GLOBAL PROPERTY TESSARIN_${part}_SAYS "not used by this build")
  endif()
  list(APPEND TESSARIN_PARTS ${part})
endmacro()

# tessarin_part_need(<part> <found> <what>): <found> is the name of a variable
# that is true when <what> (a tool or package, with its Debian package) is
# there. Missing, it fails an ON part, and leaves an AUTO part out, setting
# TESSARIN_<PART>_ENABLED off in the calling scope.
macro(tessarin_part_need part found what)
  # A path found by an earlier configure may be gone since.
  if(${found} MATCHES "^/" AND NOT EXISTS "${${found}}")
    unset(${found} CACHE)
    set(${found} "${found}-NOTFOUND")
  endif()
  if(TESSARIN_${part}_ENABLED AND NOT ${found})
    if(TESSARIN_${part}_MODE STREQUAL "ON")
      if(TESSARIN_${part} STREQUAL "AUTO")
        set(_asked "TESSARIN_REQUIRE=$ENV{TESSARIN_REQUIRE} asks for it")
      else()
        set(_asked "TESSARIN_${part}=${TESSARIN_${part}}")
      endif()
      message(FATAL_ERROR "TESSARIN_${part} is ON (${_asked}), but ${what} is not found")
    endif()
    set(TESSARIN_${part}_ENABLED OFF)
    set_property(GLOBAL PROPERTY TESSARIN_${part}_SAYS "left out, needs ${what}")
    message(STATUS "TESSARIN_${part}=AUTO: left out, it needs ${what}")
  elseif(TESSARIN_${part}_ENABLED)
    get_property(_says GLOBAL PROPERTY TESSARIN_${part}_SAYS)
    if(NOT _says MATCHES "^left out")
      set_property(GLOBAL PROPERTY TESSARIN_${part}_SAYS "yes")
    endif()
  endif()
endmacro()

# tessarin_part_not_here(<part> <why>): the part does not apply to this build
# (a platform or an instrumented build it cannot serve); even ON it is left out.
macro(tessarin_part_not_here part why)
  set(TESSARIN_${part}_ENABLED OFF)
  set_property(GLOBAL PROPERTY TESSARIN_${part}_SAYS "not in this build: ${why}")
endmacro()

# tessarin_part_tests(<part> <test>...): tests that may skip themselves when
# something <part> needs is missing at run time (exit 77, a "skipped: " line,
# Python's unittest "skipped=N"). AUTO shows them as skipped; under ON a skip
# fails the test.
function(tessarin_part_tests part)
  if(TESSARIN_${part}_MODE STREQUAL "ON")
    set_tests_properties(${ARGN} PROPERTIES FAIL_REGULAR_EXPRESSION "(^|\n)skipped: |[(, ]skipped=[0-9]")
  else()
    set_tests_properties(${ARGN} PROPERTIES SKIP_RETURN_CODE 77 SKIP_REGULAR_EXPRESSION "(^|\n)skipped: ")
  endif()
endfunction()

function(tessarin_part_summary)
  foreach(part IN LISTS TESSARIN_PARTS)
    get_property(says GLOBAL PROPERTY TESSARIN_${part}_SAYS)
    message(STATUS "part ${part}: ${says} (TESSARIN_${part}=${TESSARIN_${part}_MODE})")
  endforeach()
endfunction()

# The parts; a folder that builds or tests one checks its needs where it looks for them.
tessarin_part(CLI "the tessarin command-line host and its tests (CLI11)")
tessarin_part(LIBEDIT "line editing in the tessarin shell (libedit)")
tessarin_part(SERVE "tessarin serve and its tests")
tessarin_part(RIG "tessarin agent and tessarin rig and their tests (libmosquitto, the mosquitto broker)")
tessarin_part(PYTHON "the tests driven by Python: command line, serve, Python binding, examples, docs")
tessarin_part(DOTNET "the C# binding's tests (Mono, NUnit)")
tessarin_part(BROWSER "the serve page's test in headless Chromium (Selenium)")
tessarin_part(PKGCONFIG "the tests that build against tessarin.pc (pkg-config)")
tessarin_part(MSVC_ABI "the Windows release tests' MSVC-ABI host and consumer (clang, lld-link, llvm-dlltool)")
tessarin_part(CCACHE "the compiler cache (ccache)")

# ccache, in its own default folder (~/.cache/ccache, or CCACHE_DIR), so that a
# fresh clone and every build folder share it. Paths are taken from the top of
# the tree and the build folder is left out of the key, so that two clones hit
# each other's results; a coverage build keeps its folder in the key, because
# its notes files record it.
if(TESSARIN_CCACHE_ENABLED)
  find_program(TESSARIN_CCACHE_PROGRAM ccache)
  tessarin_part_need(CCACHE TESSARIN_CCACHE_PROGRAM "ccache (Debian: ccache)")
endif()
if(TESSARIN_CCACHE_ENABLED AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(_ccache ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR})
  if(NOT TESSARIN_COVERAGE)
    list(APPEND _ccache CCACHE_NOHASHDIR=1)
  endif()
  # ccache does not read the list of what libFuzzer instruments: it goes into the key.
  if("${CMAKE_CXX_FLAGS}" MATCHES "-fsanitize-coverage-allowlist=([^ ]+)")
    list(APPEND _ccache CCACHE_EXTRAFILES=${CMAKE_MATCH_1})
  endif()
  list(APPEND _ccache ${TESSARIN_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_ccache})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_ccache})
endif()
