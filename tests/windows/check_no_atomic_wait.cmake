# No binary in the output folder uses libstdc++'s atomic wait. Without a futex
# (MinGW) it parks waiters in a shared pool whose wait can miss a wake-up and
# sleep for ever; std::latch, std::barrier, the semaphores, std::jthread,
# std::stop_token and std::atomic<T>::wait go through it. Any use leaves the
# pool's symbol behind.
# Inputs: NM, BIN_DIR.

set(pool_symbol "std::__detail::__waiter_pool_base::_S_for(void const*)::__w")
file(GLOB binaries ${BIN_DIR}/*.dll ${BIN_DIR}/*.exe)
list(LENGTH binaries n)
if(n EQUAL 0)
  message(FATAL_ERROR "no binaries in ${BIN_DIR}")
endif()
set(bad "")
foreach(file IN LISTS binaries)
  execute_process(COMMAND ${NM} -C ${file} OUTPUT_VARIABLE symbols ERROR_VARIABLE err RESULT_VARIABLE rc)
  get_filename_component(base ${file} NAME)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -C ${file} failed (${rc}): ${err}")
  endif()
  if(symbols STREQUAL "")
    message(FATAL_ERROR "${base} has no symbol table to read")
  endif()
  string(FIND "${symbols}" "${pool_symbol}" at)
  if(at EQUAL -1)
    message("${base}: clean")
  else()
    list(APPEND bad ${base})
  endif()
endforeach()
if(bad)
  list(JOIN bad ", " bad)
  message(FATAL_ERROR "these use std::latch, std::barrier, a semaphore, std::jthread, std::stop_token or "
                      "atomic wait, which can hang under MinGW; use std::mutex with std::condition_variable: ${bad}")
endif()
