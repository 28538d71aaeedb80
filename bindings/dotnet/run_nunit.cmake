# cmake -DNUNIT=nunit-console -DASSEMBLY=tests.dll -DFIXTURE=Namespace.Fixture -P run_nunit.cmake
# Runs one fixture; fails when a test fails or when the name matched no test at all.
execute_process(COMMAND ${NUNIT} ${ASSEMBLY} -run=${FIXTURE} -nologo -noresult -noshadow -labels
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FIXTURE}: nunit-console ended with ${rc}")
endif()
if(NOT out MATCHES "Tests run: [1-9]")
  message(FATAL_ERROR "${FIXTURE}: no test ran")
endif()
