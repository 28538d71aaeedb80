# tessarin --trace under Wine: the library's debugger output comes out on the tool's
# stderr, each line once, in UTF-8 (the save folder's name is not ASCII); without
# --trace, none does. -DWINE= -DWINEPREFIX= -DTOOL= -DWORK_DIR=
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(ENV{WINEPREFIX} ${WINEPREFIX})
set(ENV{WINEDEBUG} -all)
set(ENV{LC_ALL} C.UTF-8) # Wine reads the arguments in the locale's encoding
set(folder "fotos-été")

function(shoot out_var err_var)
  execute_process(COMMAND ${WINE} ${TOOL} ${ARGN} shoot --save-dir ${folder} WORKING_DIRECTORY ${WORK_DIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  message("tessarin ${ARGN} shoot: exit ${rc}\n--- stdout\n${out}--- stderr\n${err}---")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "tessarin ${ARGN} shoot failed")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
  set(${err_var} "${err}" PARENT_SCOPE)
endfunction()

shoot(out err --trace)
if(NOT out MATCHES "${folder}[/\\\\]TSIM[0-9]+\\.JPG")
  message(FATAL_ERROR "the downloaded file is not named on stdout")
endif()
foreach(line "trace: SONY: camera connected" "trace: SONY: image captured"
             "trace: SONY DOWNLOAD COMPLETE: [^\n]*${folder}[/\\\\]TSIM[0-9]+\\.JPG")
  string(REGEX MATCHALL "(^|\n)${line}\r?\n" seen "${err}")
  list(LENGTH seen n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "expected the line \"${line}\" once on stderr, found it ${n} times")
  endif()
endforeach()

shoot(out err)
if(err MATCHES "trace: ")
  message(FATAL_ERROR "trace lines on stderr without --trace")
endif()
