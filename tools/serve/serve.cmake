# tessarin serve: a web page and a JSON API over one camera, on Boost.Beast and
# Boost.Asio (header-only; Debian: libboost-dev), built into the tessarin tool
# on Linux and Windows alike. Included by tools/serve/CMakeLists.txt.
if(CMAKE_CROSSCOMPILING AND TESSARIN_HOST_HEADERS AND EXISTS /usr/include/boost/beast.hpp
   AND NOT EXISTS ${TESSARIN_HOST_HEADERS}/include/boost)
  # Boost's headers alone, beside the other header-only packages the cross build shares.
  file(MAKE_DIRECTORY ${TESSARIN_HOST_HEADERS}/include)
  file(CREATE_LINK /usr/include/boost ${TESSARIN_HOST_HEADERS}/include/boost SYMBOLIC)
endif()
find_path(TESSARIN_BOOST_INCLUDE_DIR boost/beast.hpp)
if(TESSARIN_BOOST_INCLUDE_DIR)
  set(TESSARIN_BOOST_FOUND TRUE)
else()
  set(TESSARIN_BOOST_FOUND FALSE)
endif()
tessarin_part_need(SERVE TESSARIN_BOOST_FOUND "Boost.Beast (Debian: libboost-dev)")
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
  ${_serve}/api.cpp ${_serve}/camera.cpp ${_serve}/capture_view.cpp ${_serve}/compat.cpp ${_serve}/guard.cpp
  ${_serve}/http.cpp ${_serve}/liveview.cpp ${_serve}/pictures.cpp ${_serve}/placement.cpp ${_serve}/server.cpp
  ${_serve}/session.cpp ${_serve}/text.cpp ${_serve}/worker.cpp ${CMAKE_CURRENT_BINARY_DIR}/serve/assets.cpp)
target_include_directories(tessarin_serve SYSTEM PUBLIC ${TESSARIN_BOOST_INCLUDE_DIR})
# Only the header-only parts of Boost, without its deprecated error categories.
target_compile_definitions(tessarin_serve PUBLIC BOOST_ERROR_CODE_HEADER_ONLY BOOST_SYSTEM_NO_DEPRECATED
                                                 BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(tessarin_serve PUBLIC tessarin_host tessarin_json PRIVATE tessarin_stb)
if(WIN32)
  # Asio's select reactor rather than completion ports: the tool then imports
  # WS2_32 alone for its sockets, not MSWSOCK's AcceptEx as well.
  target_compile_definitions(tessarin_serve PUBLIC _WIN32_WINNT=0x0601 BOOST_ASIO_DISABLE_IOCP)
  target_link_libraries(tessarin_serve PUBLIC ws2_32)
endif()
tessarin_warnings(tessarin_serve)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 reports a null dereference inside Asio's scheduler as inlined here, and under
  # ThreadSanitizer the fences Asio uses, which it cannot instrument.
  set_source_files_properties(${_serve}/http.cpp PROPERTIES COMPILE_OPTIONS "-Wno-null-dereference;-Wno-tsan")
endif()

target_sources(tessarin_cli PRIVATE ${_serve}/verb.cpp)
target_link_libraries(tessarin_cli PRIVATE tessarin_serve)
target_compile_definitions(tessarin_cli PRIVATE TESSARIN_SERVE=1)
