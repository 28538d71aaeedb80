# clang links its sanitizer runtime into executables only, so the library it
# builds under ASan would not link on its own (--no-undefined), nor load into a
# host without the runtime (a C program, Python, Mono). With the shared runtime,
# as g++ has it, every binary names it; the run path finds it in clang's folder.
# tests/package builds its consumer with these same linker flags.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so
                  OUTPUT_VARIABLE _runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_runtime}" OR NOT EXISTS "${_runtime}")
    message(FATAL_ERROR "clang's shared ASan runtime is not there (${_runtime}): Debian package libclang-rt-14-dev")
  endif()
  get_filename_component(_runtime_dir "${_runtime}" DIRECTORY)
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -shared-libsan -Wl,-rpath,${_runtime_dir}")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " -shared-libsan")
endif()
