# Fails when PROGRAM (zelborfm-http) loads Qt's GUI or Widgets libraries or
# GStreamer: the command-line client needs neither, and they cost it memory
# and start-up time.
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE libraries RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed (${status})")
endif()
if(NOT libraries MATCHES "libQt6Core")
  message(FATAL_ERROR "ldd listed no libQt6Core: not the expected output\n${libraries}")
endif()
foreach(forbidden libQt6Widgets libQt6Gui libgstreamer)
  if(libraries MATCHES "${forbidden}")
    message(FATAL_ERROR "${PROGRAM} loads ${forbidden}:\n${libraries}")
  endif()
endforeach()
message(STATUS "zelborfm-http loads no GUI or media library")
