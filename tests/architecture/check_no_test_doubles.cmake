# Fails when any of FILES ("|"-separated libraries and programs) defines or
# uses a test double: those live in tests/support only.
string(REPLACE "|" ";" files "${FILES}")
foreach(file IN LISTS files)
  execute_process(COMMAND nm -C ${file} OUTPUT_VARIABLE symbols ERROR_VARIABLE errors
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm ${file} failed (${status}): ${errors}")
  endif()
  if(NOT symbols MATCHES "zelborfm::")
    message(FATAL_ERROR "nm found no zelborfm symbols in ${file}: not the expected output")
  endif()
  if(symbols MATCHES "ScriptedTransport")
    message(FATAL_ERROR "${file} holds the test double ScriptedTransport")
  endif()
endforeach()
message(STATUS "no test double in ${files}")
