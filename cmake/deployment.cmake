# cmake -DPUBKEY_FILE=... -DENDPOINT=... -DOUT=... -P deployment.cmake
# Writes a deployment.cpp whose update key is the minisign public key in PUBKEY_FILE, encoded
# as the configuration holds it (base64 of the whole key file).
foreach(v PUBKEY_FILE ENDPOINT OUT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "deployment.cmake: ${v} is not set")
  endif()
endforeach()
execute_process(COMMAND base64 -w0 ${PUBKEY_FILE} OUTPUT_VARIABLE SORVANTA_UPDATE_PUBKEY RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR SORVANTA_UPDATE_PUBKEY STREQUAL "")
  message(FATAL_ERROR "deployment.cmake: cannot read ${PUBKEY_FILE}")
endif()
set(SORVANTA_UPDATE_ENDPOINT "${ENDPOINT}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment.cpp.in ${OUT} @ONLY)
