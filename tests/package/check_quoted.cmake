# cmake -DDOC=api.md -DFILES="a;b" -P check_quoted.cmake
# The documentation quotes each example file whole, so the two cannot drift apart.
file(READ ${DOC} doc)
foreach(f IN LISTS FILES)
  file(READ ${f} text)
  string(FIND "${doc}" "${text}" at)
  if(at EQUAL -1)
    get_filename_component(name ${f} NAME)
    message(FATAL_ERROR "${DOC} does not quote ${name} as it is; copy the file into its code block again")
  endif()
endforeach()
