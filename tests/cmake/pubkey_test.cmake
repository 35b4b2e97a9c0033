# The build takes a deployer's update key with or without base64 padding, stores the unpadded
# form, and stops with a reason for a key that is not a minisign public key.
#   cmake -DPUBFILE=<a minisign .pub file> -P tests/cmake/pubkey_test.cmake
set(helper "${CMAKE_CURRENT_LIST_DIR}/normal_pubkey.cmake")
set(work "${CMAKE_CURRENT_BINARY_DIR}/pubkey-test")
file(MAKE_DIRECTORY "${work}")

function(run key out_status out_text)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DKEY=${key}" -P "${helper}"
                  WORKING_DIRECTORY "${work}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  set(${out_status} "${status}" PARENT_SCOPE)
  # CMake wraps the lines of its messages.
  string(REGEX REPLACE "[ \n]+" " " text "${stdout}${stderr}")
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

function(encode text out)
  file(WRITE "${work}/plain" "${text}")
  execute_process(COMMAND base64 -w0 "${work}/plain" OUTPUT_VARIABLE encoded)
  set(${out} "${encoded}" PARENT_SCOPE)
endfunction()

file(READ "${PUBFILE}" pub_text)
encode("${pub_text}" padded)
string(REGEX REPLACE "=+$" "" unpadded "${padded}")
if(padded STREQUAL unpadded)
  # Make the comment one byte longer or shorter until base64 needs padding.
  encode("x${pub_text}" padded)
  string(REGEX REPLACE "=+$" "" unpadded "${padded}")
endif()
if(padded STREQUAL unpadded)
  message(FATAL_ERROR "could not make a key text whose base64 is padded")
endif()

foreach(given IN ITEMS "${padded}" "${unpadded}" " ${padded}\n")
  run("${given}" status text)
  string(FIND "${text}" "stored=${unpadded} " found)
  if(NOT status EQUAL 0 OR found EQUAL -1)
    message(FATAL_ERROR "key '${given}' was not taken as '${unpadded}': ${text}")
  endif()
endforeach()

string(REPLACE "\n" "\r\n" crlf_text "${pub_text}")
encode("${crlf_text}" crlf)
encode("${pub_text}extra line\n" three_lines)
encode("untrusted comment: x\nRWnot-a-key\n" bad_key_line)
set(cases
    "not base64!|it is not base64 text"
    "AAAAA|its base64 length is wrong"
    "${crlf}|exactly two lines"
    "${three_lines}|exactly two lines"
    "${bad_key_line}|not a minisign Ed25519 public key")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 given)
  list(GET parts 1 reason)
  run("${given}" status text)
  string(FIND "${text}" "PARVELL_UPDATE_PUBKEY is malformed: " malformed)
  string(FIND "${text}" "${reason}" found)
  if(status EQUAL 0 OR malformed EQUAL -1 OR found EQUAL -1)
    message(FATAL_ERROR "key '${given}' was not refused with '${reason}': ${text}")
  endif()
endforeach()
message(STATUS "update key forms: ok")
