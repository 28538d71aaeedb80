# Windows (MinGW-w64): libtessarin_static.a, Tessarin's objects for linking into a program
# instead of loading Tessarin.dll, with libCr_Core-msvc.a, which links their SDK references
# to a maker's Cr_Core.dll by its MSVC names, as Tessarin.dll's own link does. The name is
# not libtessarin.a so that -ltessarin (with -static too) never picks it instead of the DLL.
# A host defines TESSARIN_API empty and links with g++ -static (the objects are C++).
add_library(tessarin_static STATIC ${PROJECT_SOURCE_DIR}/src/module/sleep_win.cpp)
target_link_libraries(tessarin_static PRIVATE tessarin_objs)
set_target_properties(tessarin_static PROPERTIES OUTPUT_NAME tessarin_static
                      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
tessarin_warnings(tessarin_static)
add_dependencies(tessarin_static tessarin_sdk_abi)
install(TARGETS tessarin_static ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${TESSARIN_SDK_IMPLIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
