# The update-signing public key as the program stores it: the base64 of a minisign public-key
# file (a comment line, then "RW" and 54 more base64 symbols for the 42-byte key), written
# without "=" padding. A deployer may give it with padding, as `base64 -w0 key.pub` prints it;
# anything that is not such a key stops the configuration with the reason.
function(parvell_normal_pubkey input output_var)
  string(STRIP "${input}" key)
  set(hint "PARVELL_UPDATE_PUBKEY must be the base64 of the minisign .pub file, for example the \
output of `base64 -w0 key.pub` (with or without the trailing '=')")
  if(NOT key MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "PARVELL_UPDATE_PUBKEY is malformed: it is not base64 text. ${hint}.")
  endif()
  string(REGEX REPLACE "=+$" "" unpadded "${key}")
  string(LENGTH "${unpadded}" length)
  math(EXPR rest "${length} % 4")
  if(rest EQUAL 1)
    message(FATAL_ERROR "PARVELL_UPDATE_PUBKEY is malformed: its base64 length is wrong. ${hint}.")
  endif()
  set(padded "${unpadded}")
  if(rest EQUAL 2)
    string(APPEND padded "==")
  elseif(rest EQUAL 3)
    string(APPEND padded "=")
  endif()
  set(encoded_file "${CMAKE_BINARY_DIR}/update-pubkey.b64")
  file(WRITE "${encoded_file}" "${padded}")
  # Through a file, read once as hexadecimal too: CMake turns "\r\n" into "\n" when it reads
  # text, and a carriage return must be seen to be refused.
  set(decoded_file "${CMAKE_BINARY_DIR}/update-pubkey.txt")
  execute_process(COMMAND base64 -d "${encoded_file}" OUTPUT_FILE "${decoded_file}"
                  RESULT_VARIABLE decode_result ERROR_QUIET)
  file(READ "${decoded_file}" text)
  file(READ "${decoded_file}" hex HEX)
  file(REMOVE "${encoded_file}" "${decoded_file}")
  if(NOT decode_result EQUAL 0)
    message(FATAL_ERROR "PARVELL_UPDATE_PUBKEY is malformed: it does not decode as base64. "
                        "${hint}.")
  endif()
  if(hex MATCHES "^(..)*0d" OR NOT text MATCHES "^[^\n]*\n([^\n]*)\n?$")
    message(FATAL_ERROR "PARVELL_UPDATE_PUBKEY is malformed: the key file it holds must have "
                        "exactly two lines, ended by line feeds. ${hint}.")
  endif()
  set(key_line "${CMAKE_MATCH_1}")
  string(LENGTH "${key_line}" key_length)
  if(NOT key_length EQUAL 56 OR NOT key_line MATCHES "^RW[A-Za-z0-9+/]+$")
    message(FATAL_ERROR "PARVELL_UPDATE_PUBKEY is malformed: the second line of its key file is "
                        "not a minisign Ed25519 public key. ${hint}.")
  endif()
  set(${output_var} "${unpadded}" PARENT_SCOPE)
endfunction()
