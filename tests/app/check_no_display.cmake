cmake_minimum_required(VERSION 3.25)
# Runs the program with no display at all.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                        --unset=QT_QPA_PLATFORM "${PROGRAM}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "exit status ${rc}, expected 1; stderr: ${err}")
endif()
if(NOT err MATCHES "ZelborFM needs a graphical desktop")
  message(FATAL_ERROR "no clear message on stderr: ${err}")
endif()
