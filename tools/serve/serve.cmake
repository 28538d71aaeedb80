# tessarin serve: a web page and a JSON API over one camera, on cpp-httplib.
# Included at the end of tools/CMakeLists.txt, in its scope.
#
# Debian's cpp-httplib is a shared library for the build machine only. So the
# server is built on Linux only, and the tessarin tool itself never links it
# (a release's tool needs nothing beyond the platform's own libraries): its
# serve verb runs tessarin-serve, the same tool with the server, from its own
# folder.
if(WIN32)
  tessarin_part_not_here(SERVE "Linux only")
  return()
endif()
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(TESSARIN_HTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
endif()
tessarin_part_need(SERVE TESSARIN_HTTPLIB_FOUND "cpp-httplib (Debian: libcpp-httplib-dev)")
if(NOT TESSARIN_SERVE_ENABLED)
  return()
endif()
set(_serve ${CMAKE_CURRENT_LIST_DIR})

# The page's files, compiled in: the server needs nothing beside its binary.
set(_assets ${_serve}/page/index.html ${_serve}/page/app.js ${_serve}/page/app.css ${_serve}/page/favicon.svg)
list(JOIN _assets "|" _asset_list)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/serve/assets.cpp
  COMMAND ${CMAKE_COMMAND} "-DASSETS=${_asset_list}" -DOUT=${CMAKE_CURRENT_BINARY_DIR}/serve/assets.cpp
          -P ${_serve}/embed.cmake
  DEPENDS ${_assets} ${_serve}/embed.cmake
  COMMENT "Embedding the serve page"
  VERBATIM)

add_library(tessarin_serve STATIC
  ${_serve}/api.cpp ${_serve}/camera.cpp ${_serve}/compat.cpp ${_serve}/guard.cpp ${_serve}/pictures.cpp
  ${_serve}/server.cpp ${_serve}/session.cpp ${CMAKE_CURRENT_BINARY_DIR}/serve/assets.cpp)
target_link_libraries(tessarin_serve PUBLIC tessarin_host tessarin_json PkgConfig::TESSARIN_HTTPLIB)
tessarin_warnings(tessarin_serve)

# tessarin-serve: the tool's own sources, with the real serve verb.
get_target_property(_cli_sources tessarin_cli SOURCES)
add_executable(tessarin_serve_cli ${_cli_sources} ${_serve}/verb.cpp)
set_target_properties(tessarin_serve_cli PROPERTIES OUTPUT_NAME tessarin-serve)
foreach(_property COMPILE_DEFINITIONS LINK_LIBRARIES)
  get_target_property(_value tessarin_cli ${_property})
  if(_value)
    set_property(TARGET tessarin_serve_cli PROPERTY ${_property} ${_value})
  endif()
endforeach()
foreach(_dir TESSARIN_CLI11_INCLUDE_DIR TESSARIN_LIBEDIT_INCLUDE_DIR)
  if(${_dir})
    target_include_directories(tessarin_serve_cli SYSTEM PRIVATE ${${_dir}})
  endif()
endforeach()
target_link_libraries(tessarin_serve_cli PRIVATE tessarin_serve)
target_compile_definitions(tessarin_serve_cli PRIVATE TESSARIN_SERVE=1)
tessarin_warnings(tessarin_serve_cli)

# The tool's serve verb, which hands its command line to tessarin-serve.
target_sources(tessarin_cli PRIVATE ${_serve}/forward.cpp)
target_compile_definitions(tessarin_cli PRIVATE TESSARIN_SERVE=1)
add_dependencies(tessarin_cli tessarin_serve_cli)
