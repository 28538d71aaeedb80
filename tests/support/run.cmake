# run(COMMAND <command>... [WORKING_DIRECTORY <dir>]) for cmake -P scripts: runs the
# command in <dir> (by default ${WORK_DIR}) and fails naming it, with its output, when
# it exits non-zero or outlasts ${RUN_TIMEOUT} seconds (600 by default). Leaves its
# stdout in LAST_OUTPUT and its stderr in LAST_ERROR; with RUN_ECHO set, the command
# and its output also go to the log when it succeeds.
function(run)
  cmake_parse_arguments(R "" "WORKING_DIRECTORY" "COMMAND" ${ARGN})
  if(NOT R_WORKING_DIRECTORY)
    set(R_WORKING_DIRECTORY ${WORK_DIR})
  endif()
  if(NOT RUN_TIMEOUT)
    set(RUN_TIMEOUT 600)
  endif()
  execute_process(COMMAND ${R_COMMAND} WORKING_DIRECTORY ${R_WORKING_DIRECTORY} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT ${RUN_TIMEOUT})
  list(JOIN R_COMMAND " " shown)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${shown}\n${out}\n${err}")
  endif()
  if(RUN_ECHO)
    message("$ ${shown}\n${out}${err}")
  endif()
  set(LAST_OUTPUT "${out}" PARENT_SCOPE)
  set(LAST_ERROR "${err}" PARENT_SCOPE)
endfunction()
