include("${PROJECT_SOURCE_DIR}/cmake/Embed.cmake")

# The page-side scripts of the shell, injected into every page of a window.
parvell_embed(parvell_app bridge_js "${CMAKE_CURRENT_LIST_DIR}/scripts/bridge.js")
parvell_embed(parvell_app core_js "${CMAKE_CURRENT_LIST_DIR}/scripts/core.js")
parvell_embed(parvell_app zoom_js "${CMAKE_CURRENT_LIST_DIR}/scripts/zoom.js")
parvell_embed(parvell_app process_binding_js "${CMAKE_CURRENT_LIST_DIR}/scripts/process.js")
