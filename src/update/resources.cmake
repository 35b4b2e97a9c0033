# Build-time values of the update road: the machine the build is for, as the release manifest's
# platform keys name it, the largest package the program accepts, and when it checks.
set(PARVELL_UPDATE_MAX_PACKAGE_BYTES "536870912" CACHE STRING
    "Largest release package the program downloads, in bytes (the package is held in memory)")
if(NOT PARVELL_UPDATE_MAX_PACKAGE_BYTES MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "PARVELL_UPDATE_MAX_PACKAGE_BYTES must be a positive whole number")
endif()
set(PARVELL_UPDATE_FIRST_CHECK_SECONDS "15" CACHE STRING
    "Seconds from the end of the start-up to the first update check")
if(NOT PARVELL_UPDATE_FIRST_CHECK_SECONDS MATCHES "^(0|[1-9][0-9]*)$")
  message(FATAL_ERROR "PARVELL_UPDATE_FIRST_CHECK_SECONDS must be a whole number of seconds")
endif()
set(PARVELL_UPDATE_RECHECK_SECONDS "43200" CACHE STRING
    "Seconds from the end of one update check to the next while the program runs (0: one check per run)")
if(NOT PARVELL_UPDATE_RECHECK_SECONDS MATCHES "^(0|[1-9][0-9]*)$")
  message(FATAL_ERROR "PARVELL_UPDATE_RECHECK_SECONDS must be a whole number of seconds")
endif()
set(PARVELL_UPDATE_PROBATION_SECONDS "300" CACHE STRING
    "Seconds an installed version runs with its page loaded before the previous version is removed")
if(NOT PARVELL_UPDATE_PROBATION_SECONDS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "PARVELL_UPDATE_PROBATION_SECONDS must be a positive whole number of seconds")
endif()
set(PARVELL_UPDATE_START_LIMIT_SECONDS "60" CACHE STRING
    "Seconds an installed version has to load its first page before the previous version is put back")
if(NOT PARVELL_UPDATE_START_LIMIT_SECONDS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "PARVELL_UPDATE_START_LIMIT_SECONDS must be a positive whole number of seconds")
endif()
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" PARVELL_UPDATE_ARCH)
if(PARVELL_UPDATE_ARCH MATCHES "^(amd64|x64)$")
  set(PARVELL_UPDATE_ARCH "x86_64")
elseif(PARVELL_UPDATE_ARCH MATCHES "^(arm64|armv8.*)$")
  set(PARVELL_UPDATE_ARCH "aarch64")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/update_build.h.in" "${PARVELL_GENERATED_DIR}/update_build.h"
               @ONLY)

# The bundle's helper for the administrator path of an installation.
# It verifies and unpacks by itself, with the same code and the release key built in. It is part
# of the update subsystem and includes what that layer may (its include tree), not the whole of
# src/: it links the logic's objects without taking their include directories.
add_executable(parvell-swap "${CMAKE_CURRENT_LIST_DIR}/helper/parvell_swap.cpp")
target_compile_options(parvell-swap PRIVATE ${PARVELL_WARNINGS})
target_include_directories(parvell-swap PRIVATE "${CMAKE_BINARY_DIR}/include/subsystems"
                                                "${PARVELL_GENERATED_DIR}")
target_link_libraries(parvell-swap PRIVATE $<LINK_ONLY:parvell_logic> nlohmann_json::nlohmann_json)

# Installation decompresses the package itself, beside libarchive's tar reader.
target_link_libraries(parvell_logic PUBLIC ZLIB::ZLIB)
