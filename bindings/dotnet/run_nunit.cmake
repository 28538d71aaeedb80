# cmake -DNUNIT=nunit-console -DASSEMBLY=tests.dll -DFIXTURE=Namespace.Fixture [-DLIMIT=seconds] -P run_nunit.cmake
# Runs one fixture; fails when a test fails or when the name matched no test at all.
# Each test case may take 60 s, and fails by name past that. A run that outlasts LIMIT
# (default 100 s, inside ctest's 120) gets SIGQUIT, on which Mono prints the stack of
# every managed thread, and is killed 10 s later: the output then names the test that
# was running (-labels) and where each thread waited.
if(NOT LIMIT)
  set(LIMIT 100)
endif()
execute_process(COMMAND timeout --signal=QUIT --kill-after=10 ${LIMIT}
                        ${NUNIT} ${ASSEMBLY} -run=${FIXTURE} -nologo -noresult -noshadow -labels -timeout=60000
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(rc EQUAL 124 OR rc EQUAL 137)
  message(FATAL_ERROR "${FIXTURE}: nunit-console did not end within ${LIMIT} s; the last \"***** \" line above "
                      "names the test it was running, the thread dump after it where each thread waited")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FIXTURE}: nunit-console ended with ${rc}")
endif()
if(NOT out MATCHES "Tests run: [1-9]")
  message(FATAL_ERROR "${FIXTURE}: no test ran")
endif()
