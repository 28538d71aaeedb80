# Run by cpack after it made the archive (CPACK_POST_BUILD_SCRIPTS): writes SHA256SUMS,
# one "<hash>  <file>" line per archive and package in the archive's folder.
list(GET CPACK_PACKAGE_FILES 0 first)
get_filename_component(folder ${first} DIRECTORY)
file(GLOB files RELATIVE ${folder} ${folder}/*.zip ${folder}/*.tar.gz ${folder}/*.nupkg)
list(SORT files)
set(sums "")
foreach(file IN LISTS files)
  file(SHA256 ${folder}/${file} hash)
  string(APPEND sums "${hash}  ${file}\n")
endforeach()
file(WRITE ${folder}/SHA256SUMS "${sums}")
message(STATUS "SHA256SUMS: ${files}")
