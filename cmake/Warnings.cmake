# tessarin_warnings(target): the project's warning set, as errors unless TESSARIN_WERROR is off.
function(tessarin_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${TESSARIN_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wunused
                                             -Wconversion -Wsign-conversion -Wnull-dereference -Wformat=2
                                             $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual>
                                             $<$<BOOL:${TESSARIN_WERROR}>:-Werror>)
  endif()
endfunction()
