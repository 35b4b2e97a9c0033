# The program's sources by layer (README.md, Layout; cmake/Layers.cmake), each layer compiled
# against the headers it may include and no others. parvell_logic holds src/common, the
# subsystems and the operating system's services (platform/linux); parvell_app the shell, single
# instance, the facilities' page bindings (<subsystem>/page) and the program (app); parvell_gtk
# the desktop backend (platform/gtk). A new source file is added to its list here. Another
# operating system brings its own two lists in place of the Linux ones.
include("${PROJECT_SOURCE_DIR}/cmake/Layers.cmake")

set(parvell_os_interfaces platform/system.h platform/base_directories.h platform/file.h
    platform/process.h platform/local_socket.h platform/clock.h platform/memory.h
    platform/address.h platform/dialog_types.h)
set(parvell_subsystem_headers bridge/*.h config/*.h logging/*.h window_state/*.h update/*.h
    integrations/*.h)
set(parvell_facility_headers single_instance/*.h logging/page/*.h window_state/page/*.h
    integrations/page/*.h)

parvell_layer(common
  HEADERS common/*.h
  LINK nlohmann_json::nlohmann_json Threads::Threads
  SOURCES
    common/backoff.cpp
    common/i18n.cpp
    common/json_text.cpp
    common/language_tags.cpp
    common/path_ops.cpp
    common/rfc3339.cpp
    common/runtime.cpp
    common/semver.cpp
    common/unicode.cpp
)

parvell_layer(subsystems
  HEADERS common/*.h ${parvell_subsystem_headers} ${parvell_os_interfaces}
  LINK nlohmann_json::nlohmann_json Threads::Threads CURL::libcurl PkgConfig::SODIUM
       PkgConfig::ARCHIVE PkgConfig::BROTLI ZLIB::ZLIB
  SOURCES
    bridge/command.cpp
    bridge/core_args.cpp
    bridge/menu_model.cpp
    bridge/resource_table.cpp
    bridge/router.cpp
    bridge/z85.cpp
    config/access_list.cpp
    config/app_config.cpp
    config/app_icon.cpp
    config/permissions.cpp
    config/url_pattern.cpp
    logging/file_sink.cpp
    logging/gathered_write.cpp
    logging/line_format.cpp
    logging/log.cpp
    logging/logger.cpp
    logging/page_command.cpp
    window_state/commands.cpp
    window_state/store.cpp
    window_state/saved_state.cpp
    window_state/zoom_levels.cpp
    update/base64.cpp
    update/bundle.cpp
    update/curl_http_client.cpp
    update/http_client.cpp
    update/install.cpp
    update/manifest.cpp
    update/schedule.cpp
    update/settings.cpp
    update/signature.cpp
    update/unpack.cpp
    update/updater.cpp
    update/url.cpp
    integrations/dialog.cpp
    integrations/download_name.cpp
    integrations/links.cpp
    integrations/notification.cpp
    integrations/notification_flood.cpp
    integrations/opener.cpp
    integrations/page_text.cpp
)

# The operating system's services: the interfaces' portable parts and their Linux implementation.
# The log is the one subsystem a platform implementation writes to.
parvell_layer(system
  HEADERS common/*.h config/url_pattern.h platform/*.h platform/linux/*.h logging/log.h
  LINK nlohmann_json::nlohmann_json Threads::Threads
  SOURCES
    platform/base_directories.cpp
    platform/service_link.cpp
    platform/linux/address_linux.cpp
    platform/linux/base_directories_xdg.cpp
    platform/linux/clock_linux.cpp
    platform/linux/desktop_files_xdg.cpp
    platform/linux/desktop_entries_xdg.cpp
    platform/linux/file_linux.cpp
    platform/linux/local_socket_linux.cpp
    platform/linux/memory_linux.cpp
    platform/linux/process_linux.cpp
    platform/linux/proxy_names.cpp
    platform/linux/system_linux.cpp
    platform/linux/tray_values.cpp
    platform/linux/web_sandbox.cpp
)

parvell_layer(shell
  HEADERS common/*.h ${parvell_subsystem_headers} platform/*.h shell/*.h
  LINK nlohmann_json::nlohmann_json Threads::Threads
  SOURCES
    shell/core_commands.cpp
    shell/core_tray.cpp
    shell/core_window.cpp
    shell/dispatcher.cpp
    shell/navigation_rules.cpp
    shell/page_events.cpp
    shell/page_scripts.cpp
    shell/permission_catalogue.cpp
    shell/process_binding.cpp
    shell/relauncher.cpp
    shell/shell.cpp
)

parvell_layer(facilities
  HEADERS common/*.h ${parvell_subsystem_headers} platform/*.h shell/*.h
          ${parvell_facility_headers}
  LINK nlohmann_json::nlohmann_json Threads::Threads
  SOURCES
    single_instance/single_instance.cpp
    single_instance/single_instance_binding.cpp
    logging/page/log_binding.cpp
    window_state/page/window_state_binding.cpp
    integrations/page/dialog_binding.cpp
    integrations/page/notification_binding.cpp
    integrations/page/opener_binding.cpp
)

# Only a test build reads the end-to-end tests' timings; every other build links the reader that
# answers none.
if(PARVELL_TEST_TIMINGS)
  set(parvell_test_timings app/test_timings/from_environment.cpp)
else()
  set(parvell_test_timings app/test_timings/none.cpp)
endif()
parvell_layer(program
  HEADERS common/*.h ${parvell_subsystem_headers} platform/*.h shell/*.h
          ${parvell_facility_headers} app/*.h
  LINK nlohmann_json::nlohmann_json Threads::Threads CURL::libcurl
  SOURCES
    app/attention.cpp
    app/badge_binding.cpp
    app/command_line.cpp
    app/program.cpp
    app/program_commands.cpp
    app/program_tray.cpp
    app/start_watch.cpp
    app/test_timings.cpp
    app/tray_badge.cpp
    app/update_task.cpp
    app/updater_binding.cpp
    ${parvell_test_timings}
)

# The desktop on GTK, GIO and WebKitGTK: the only layer that includes them. What it needs of Linux
# without the toolkit (the tray's values, the web content's sandbox) is in platform/linux.
parvell_layer(gtk
  HEADERS common/*.h config/url_pattern.h platform/*.h platform/gtk/*.h platform/linux/*.h logging/log.h
  LINK nlohmann_json::nlohmann_json Threads::Threads PkgConfig::GTK PkgConfig::GIO
       PkgConfig::DBUSMENU
  SOURCES
    platform/gtk/app_icons.cpp
    platform/gtk/backend_gtk.cpp
    platform/gtk/desktop_open_gio.cpp
    platform/gtk/dialogs_gtk.cpp
    platform/gtk/gtk_compat.cpp
    platform/gtk/launcher_unity.cpp
    platform/gtk/notifier_dbus.cpp
    platform/gtk/open_uri.cpp
    platform/gtk/page_dialogs.cpp
    platform/gtk/page_doors_gtk.cpp
    platform/gtk/proxy_gio.cpp
    platform/gtk/session_bus.cpp
    platform/gtk/system_events_gio.cpp
    platform/gtk/tray_sni.cpp
    platform/gtk/window_gtk.cpp
    platform/gtk/window_keys.cpp
)

target_sources(parvell_logic PRIVATE $<TARGET_OBJECTS:parvell_layer_common>
               $<TARGET_OBJECTS:parvell_layer_subsystems> $<TARGET_OBJECTS:parvell_layer_system>)
target_sources(parvell_app PRIVATE $<TARGET_OBJECTS:parvell_layer_shell>
               $<TARGET_OBJECTS:parvell_layer_facilities> $<TARGET_OBJECTS:parvell_layer_program>)
target_sources(parvell_gtk PRIVATE $<TARGET_OBJECTS:parvell_layer_gtk>)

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
include("${CMAKE_CURRENT_LIST_DIR}/platform/gtk/resources.cmake")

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
