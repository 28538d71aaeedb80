# Writes to `out` a module-definition file for KERNEL32.dll that exports just the
# functions `source` declares: its lines matching `line_regex`, whose first group
# is the function's name. llvm-dlltool makes the import library from it.
function(tessarin_kernel32_def source line_regex out)
  file(STRINGS ${source} declared REGEX "${line_regex}")
  set(def "LIBRARY KERNEL32.dll\nEXPORTS\n")
  foreach(line IN LISTS declared)
    string(REGEX MATCH "${line_regex}" _ "${line}")
    string(APPEND def "    ${CMAKE_MATCH_1}\n")
  endforeach()
  file(WRITE ${out} "${def}")
endfunction()
