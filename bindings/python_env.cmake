# tessarin_python_env(<out-var>): environment entries a Python test needs to load
# this build's library. A sanitizer build's library needs its runtime loaded
# first, which a plain interpreter does not do; ThreadSanitizer cannot be
# preloaded reliably, so there <out-var> is set to "UNSUPPORTED".
function(tessarin_python_env out)
  set(env "")
  set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}")
  if(flags MATCHES "-fsanitize=[^ ]*thread")
    set(${out} UNSUPPORTED PARENT_SCOPE)
    return()
  endif()
  if(flags MATCHES "-fsanitize=[^ ]*address")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      set(runtime libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
    else()
      set(runtime libasan.so)
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime} OUTPUT_VARIABLE path
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    # The interpreter's own allocations are not ours to judge.
    list(APPEND env "LD_PRELOAD=${path}" "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1")
  endif()
  set(${out} "${env}" PARENT_SCOPE)
endfunction()
