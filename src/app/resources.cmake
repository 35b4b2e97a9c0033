include("${PROJECT_SOURCE_DIR}/cmake/Embed.cmake")

# The page-side scripts of the shell, injected into every page of a window.
parvell_embed(parvell_desktop bridge_js "${CMAKE_CURRENT_LIST_DIR}/scripts/bridge.js")
parvell_embed(parvell_desktop core_js "${CMAKE_CURRENT_LIST_DIR}/scripts/core.js")
parvell_embed(parvell_desktop zoom_js "${CMAKE_CURRENT_LIST_DIR}/scripts/zoom.js")
parvell_embed(parvell_desktop log_binding_js "${CMAKE_CURRENT_LIST_DIR}/scripts/log.js")
parvell_embed(parvell_desktop window_state_binding_js "${CMAKE_CURRENT_LIST_DIR}/scripts/window_state.js")
parvell_embed(parvell_desktop notification_binding_js "${CMAKE_CURRENT_LIST_DIR}/scripts/notification.js")
parvell_embed(parvell_desktop opener_binding_js "${CMAKE_CURRENT_LIST_DIR}/scripts/opener.js")
parvell_embed(parvell_desktop dialog_binding_js "${CMAKE_CURRENT_LIST_DIR}/scripts/dialog.js")
parvell_embed(parvell_desktop updater_binding_js "${CMAKE_CURRENT_LIST_DIR}/scripts/updater.js")
parvell_embed(parvell_desktop process_binding_js "${CMAKE_CURRENT_LIST_DIR}/scripts/process.js")
