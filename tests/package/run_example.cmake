# cmake -DPROGRAM="cmd;args" -DFOLDER=dir -P run_example.cmake
#   runs an example with the absolute FOLDER (emptied first) as its argument;
# cmake -DPROGRAM="cmd;args" -DWORK_DIR=dir -DFOLDER=relative [-DPASS_FOLDER=ON] -P run_example.cmake
#   runs it in an empty WORK_DIR, with FOLDER as its argument or, without PASS_FOLDER, with none
#   (FOLDER is then the example's default), so that the example itself must create FOLDER.
# Either way three JPEG files must land in FOLDER.
if(DEFINED WORK_DIR)
  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${WORK_DIR})
  set(where ${WORK_DIR}/${FOLDER})
  set(args "")
  if(PASS_FOLDER)
    set(args ${FOLDER})
  endif()
else()
  file(REMOVE_RECURSE ${FOLDER})
  file(MAKE_DIRECTORY ${FOLDER})
  set(WORK_DIR ${FOLDER})
  set(where ${FOLDER})
  set(args ${FOLDER})
endif()
execute_process(COMMAND ${PROGRAM} ${args} WORKING_DIRECTORY ${WORK_DIR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the example failed (${rc})")
endif()
file(GLOB photos ${where}/*)
list(LENGTH photos n)
if(NOT n EQUAL 3)
  message(FATAL_ERROR "expected 3 files in ${where}, found ${n}")
endif()
foreach(photo IN LISTS photos)
  file(READ ${photo} head LIMIT 2 HEX)
  if(NOT head STREQUAL "ffd8")
    message(FATAL_ERROR "${photo} is not a JPEG")
  endif()
endforeach()
