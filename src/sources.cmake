# Portable subsystems and the operating system's services (platform/linux) go into parvell_logic;
# the shell, single instance, the facilities' page bindings (<subsystem>/page) and the program
# (app) into parvell_app; the desktop backend (platform/gtk) into parvell_gtk. Sources are picked
# up by directory, so a new file needs no edit here. Another operating system brings its own two
# platform directories in place of these.
set(PARVELL_SYSTEM_DIR platform/linux)
set(PARVELL_DESKTOP_DIR platform/gtk)
foreach(dir common config logging window_state update bridge integrations platform
            ${PARVELL_SYSTEM_DIR})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/${dir}/*.cpp")
  target_sources(parvell_logic PRIVATE ${sources})
endforeach()
foreach(dir shell single_instance logging/page window_state/page integrations/page app)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/${dir}/*.cpp")
  target_sources(parvell_app PRIVATE ${sources})
endforeach()
# Only a test build reads the end-to-end tests' timings; every other build links the reader that
# answers none.
if(PARVELL_TEST_TIMINGS)
  target_sources(parvell_app PRIVATE "${CMAKE_CURRENT_LIST_DIR}/app/test_timings/from_environment.cpp")
else()
  target_sources(parvell_app PRIVATE "${CMAKE_CURRENT_LIST_DIR}/app/test_timings/none.cpp")
endif()
file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/${PARVELL_DESKTOP_DIR}/*.cpp")
target_sources(parvell_gtk PRIVATE ${sources})

# Build-time settings and embedded resources.
# They are included, not added as subdirectories, so that their generated sources belong to the
# same directory scope as the targets that compile them.
include("${CMAKE_CURRENT_LIST_DIR}/config/resources.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/shell/resources.cmake")
# Each facility's page script lies beside its binding: <subsystem>/page/<name>.js becomes
# <name>_binding_js; the program's own (the updater's and the badge's) lie in app/scripts.
file(GLOB binding_scripts CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*/page/*.js")
foreach(script ${binding_scripts} "${CMAKE_CURRENT_LIST_DIR}/app/scripts/updater.js"
               "${CMAKE_CURRENT_LIST_DIR}/app/scripts/badge.js")
  get_filename_component(name "${script}" NAME_WE)
  parvell_embed(parvell_app ${name}_binding_js "${script}")
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/update/resources.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/${PARVELL_DESKTOP_DIR}/resources.cmake")

target_link_libraries(parvell_logic PUBLIC CURL::libcurl PkgConfig::SODIUM PkgConfig::ARCHIVE
                      PkgConfig::BROTLI)

add_executable(parvell-desktop "${CMAKE_CURRENT_LIST_DIR}/main.cpp")
target_compile_options(parvell-desktop PRIVATE ${PARVELL_WARNINGS})
target_link_libraries(parvell-desktop PRIVATE parvell_desktop)
# The program looks for its message catalogues beside it (share/locale): a build of the program
# alone (the sanitizer builds name their targets) has them too.
add_dependencies(parvell-desktop parvell_translations)
# The program's icon beside it, as a release bundle has it, so that a program run from the build
# directory names its icon file in notifications too.
add_custom_command(TARGET parvell-desktop POST_BUILD
                   COMMAND "${CMAKE_COMMAND}" -E make_directory "$<TARGET_FILE_DIR:parvell-desktop>/icons"
                   COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${PROJECT_SOURCE_DIR}/icons/32x32.png"
                           "$<TARGET_FILE_DIR:parvell-desktop>/icons/32x32.png")
