# The release form of the C# binding, for Windows builds: Tessarin.Net.dll for .NET Framework 4.5
# (the widest target Mono's mcs builds here: no netstandard reference assemblies ship with Debian's
# Mono), its XML documentation and sources in the archive's dotnet/ folder, and the NuGet package
# Tessarin.Net.<version>.nupkg beside the archives, made with Debian's nuget.
if(NOT TESSARIN_MCS)
  message(STATUS "Tessarin.Net.dll and its NuGet package not built: they need mcs (mono-mcs)")
  return()
endif()
include(${PROJECT_SOURCE_DIR}/cmake/TextFiles.cmake)

set(out ${PROJECT_BINARY_DIR}/dotnet)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/nuget/AssemblyInfo.cs.in ${out}/AssemblyInfo.cs @ONLY)
add_custom_command(OUTPUT ${out}/Tessarin.Net.dll ${out}/Tessarin.Net.xml
  COMMAND ${TESSARIN_MCS} -langversion:7 -warn:4 -warnaserror+ -nowarn:1591 -optimize+ -nologo -target:library
          -doc:${out}/Tessarin.Net.xml -out:${out}/Tessarin.Net.dll ${binding} ${out}/AssemblyInfo.cs
  DEPENDS ${binding} ${out}/AssemblyInfo.cs COMMENT "C# binding for the release: Tessarin.Net.dll (net45)" VERBATIM)
add_custom_target(tessarin_dotnet_release ALL DEPENDS ${out}/Tessarin.Net.dll)

install(FILES ${out}/Tessarin.Net.dll ${out}/Tessarin.Net.xml DESTINATION dotnet)
set(sources ${binding} ${CMAKE_CURRENT_SOURCE_DIR}/Tessarin.Net.csproj)
tessarin_text_files(crlf ${out}/src ${sources})
install(FILES ${crlf} DESTINATION dotnet/src)

find_program(TESSARIN_NUGET nuget)
if(NOT TESSARIN_NUGET)
  message(STATUS "Tessarin.Net.${PROJECT_VERSION}.nupkg not made: it needs nuget (nuget)")
  return()
endif()
# The package's tree, then nuget pack over it.
set(stage ${CMAKE_CURRENT_BINARY_DIR}/nuget-stage)
set(nupkg ${PROJECT_BINARY_DIR}/packages/Tessarin.Net.${PROJECT_VERSION}.nupkg)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/nuget/package-manifest.xml.in ${CMAKE_CURRENT_BINARY_DIR}/Tessarin.Net.nuspec @ONLY)
set(targets ${CMAKE_CURRENT_SOURCE_DIR}/nuget/Tessarin.Net.targets)
tessarin_text_files(readme ${CMAKE_CURRENT_BINARY_DIR}/nuget-text ${CMAKE_CURRENT_SOURCE_DIR}/nuget/README.txt
                    ${PROJECT_SOURCE_DIR}/LICENSE)
list(GET readme 0 readme_txt)
list(GET readme 1 license_txt)
add_custom_command(OUTPUT ${nupkg}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/lib/net45 ${stage}/runtimes/win-x64/native ${stage}/build
          ${stage}/buildTransitive ${stage}/simulator/win-x64 ${PROJECT_BINARY_DIR}/packages
  COMMAND ${CMAKE_COMMAND} -E copy ${out}/Tessarin.Net.dll ${out}/Tessarin.Net.xml ${stage}/lib/net45
  # The zip's own copies of the two DLLs (cmake/Package.cmake, target tessarin_shipped).
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/shipped/tessarin.stripped
          ${stage}/runtimes/win-x64/native/Tessarin.dll
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/shipped/Cr_Core.stripped ${stage}/simulator/win-x64/Cr_Core.dll
  COMMAND ${CMAKE_COMMAND} -E copy ${targets} ${stage}/build
  COMMAND ${CMAKE_COMMAND} -E copy ${targets} ${stage}/buildTransitive
  COMMAND ${CMAKE_COMMAND} -E copy ${readme_txt} ${stage}/README.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${license_txt} ${stage}/LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E env HOME=${CMAKE_CURRENT_BINARY_DIR}/nuget-home
          ${TESSARIN_NUGET} pack ${CMAKE_CURRENT_BINARY_DIR}/Tessarin.Net.nuspec -BasePath ${stage}
          -OutputDirectory ${PROJECT_BINARY_DIR}/packages -NoPackageAnalysis -NonInteractive -Verbosity quiet
  DEPENDS ${out}/Tessarin.Net.dll ${targets} ${readme} ${CMAKE_CURRENT_BINARY_DIR}/Tessarin.Net.nuspec
          ${PROJECT_BINARY_DIR}/shipped/tessarin.stripped ${PROJECT_BINARY_DIR}/shipped/Cr_Core.stripped
  COMMENT "NuGet package: Tessarin.Net.${PROJECT_VERSION}.nupkg" VERBATIM)
add_custom_target(tessarin_nuget ALL DEPENDS ${nupkg})
