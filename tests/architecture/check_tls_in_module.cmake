# Fails when a program of PROGRAMS ("|"-separated) needs libssl or libcrypto
# itself, or when MODULE (libzelborfm_tls.so) does not: OpenSSL comes with the
# module, on the first TLS connection, so a process that never speaks TLS does
# not map it. Reads DT_NEEDED, the program's own entries, not ldd's closure.
function(needed file out)
  execute_process(COMMAND readelf -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf -d ${file} failed (${status})")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" entries "${dynamic}")
  if(NOT entries MATCHES "libc\\.so")
    message(FATAL_ERROR "readelf listed no libc.so for ${file}: not the expected output\n${dynamic}")
  endif()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  needed(${program} entries)
  if(entries MATCHES "libssl|libcrypto")
    message(FATAL_ERROR "${program} needs OpenSSL at start:\n${entries}")
  endif()
endforeach()
needed(${MODULE} entries)
if(NOT entries MATCHES "libssl\\.so")
  message(FATAL_ERROR "${MODULE} does not need libssl:\n${entries}")
endif()
message(STATUS "OpenSSL is needed by the TLS module only")
