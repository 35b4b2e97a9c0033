include("${PROJECT_SOURCE_DIR}/cmake/Embed.cmake")

# The page-side scripts of the shell, injected into every page of a window.
parvell_embed(parvell_desktop bridge_js "${CMAKE_CURRENT_LIST_DIR}/scripts/bridge.js")
parvell_embed(parvell_desktop core_js "${CMAKE_CURRENT_LIST_DIR}/scripts/core.js")
parvell_embed(parvell_desktop zoom_js "${CMAKE_CURRENT_LIST_DIR}/scripts/zoom.js")
parvell_embed(parvell_desktop process_binding_js "${CMAKE_CURRENT_LIST_DIR}/scripts/process.js")
