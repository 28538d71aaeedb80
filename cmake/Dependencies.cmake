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

# For the test folders that run Python: finds the interpreter, or says what is
# not registered and returns from the calling folder.
macro(tessarin_require_python what)
  find_package(Python3 COMPONENTS Interpreter)
  if(NOT Python3_Interpreter_FOUND)
    message(WARNING "python3 not found: ${what} not registered")
    return()
  endif()
endmacro()
