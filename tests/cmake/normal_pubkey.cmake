# Prints the key that the build would store for KEY, or fails as the configuration would.
#   cmake -DKEY=<base64> -P tests/cmake/normal_pubkey.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/UpdatePubkey.cmake")
parvell_normal_pubkey("${KEY}" stored)
message(STATUS "stored=${stored}")
